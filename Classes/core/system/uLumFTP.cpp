/*
 * Runs FTP requests through one reusable libcurl handle and builds folder copies, file copies and
 * recursive deletes from them. FolderOperation and FileOperation do nothing until Connect has
 * succeeded; then they pick one step and turn an EFtpError thrown anywhere below into false plus a
 * stored message. The copy and delete steps first list the server folder, then call Upload,
 * Download or Command for the entries that need it. Each request goes through Prepare, which wipes
 * the handle's options, and then Perform, which blocks until libcurl is done and throws on
 * failure. Handle, error buffer and listing buffer are shared, so requests run strictly one after
 * another.
 */
#include "uLumFTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// A dead server must not hold a run forever.
constexpr long kConnectTimeoutSeconds = 30;
// Limits the wait for the server's reply to a command, not the length of a transfer: a large file
// may take hours as long as data moves.
constexpr long kResponseTimeoutSeconds = 60;
// Used with a limit of 1 byte per second: a transfer that stays below that for 60 seconds is
// aborted.
constexpr long kStallSeconds = 60;

// libcurl may deliver one listing in several pieces that break in the middle of a line, so the
// bytes are only collected here and split after the transfer. Returning the full count reports
// them as consumed; any other count would abort the request.
size_t AppendAnswer(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// A failed write returns 0, which differs from the count offered, so libcurl stops the transfer
// and Perform throws. A short write has the same effect.
size_t WriteToFile(char *data, size_t size, size_t count, void *target)
{
    const qint64 written = static_cast<QSaveFile *>(target)->write(data, qint64(size * count));
    return written < 0 ? 0 : size_t(written);
}

// A return of 0 means end of file to libcurl. A read error therefore needs the abort code, or a
// truncated upload would pass for a complete one.
size_t ReadFromFile(char *buffer, size_t size, size_t count, void *source)
{
    const qint64 read = static_cast<QFile *>(source)->read(buffer, qint64(size * count));
    return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
}

// Names that cannot be one entry of one folder: they would climb out of it or name another.
bool IsUsableName(const QString &name)
{
    // Dots are refused only as the whole name, so ".profile" and "..a" pass.
    return !name.isEmpty() && name != "."_L1 && name != ".."_L1 && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0)) && !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'));
}

// Accepts both line endings: "a\r\nb\n" gives "a" and "b". The empty piece after the last line
// break is dropped.
QStringList SplitAnswer(const QByteArray &answer)
{
    QStringList lines;
    for (const QByteArray &raw : answer.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

QString LocalFolderPath(const QString &folder)
{
    // An empty folder would otherwise be the root of the file system.
    if (folder.isEmpty())
        throw EFtpError(u"No local folder given."_s);
    // cleanPath removes a trailing slash and resolves "..", so "/data/x/../y/" becomes "/data/y".
    // The root comes back as an empty string so that adding "/" and a name gives "/name", not
    // "//name". Do not pass the result through this function again: the empty root would be
    // refused.
    QString path = QDir::cleanPath(folder);
    return path == "/"_L1 ? QString() : path;
}

} // namespace

QString GetFtpFolderOpName(TFtpFolderOperation op)
{
    switch (op) {
    case TFtpFolderOperation::ffoCreateNewFtpFolder:
        return u"Create New FTP Folder"_s;
    case TFtpFolderOperation::ffoCopyLocalToFtpFolder:
        return u"Copy Local Folder To FTP Folder"_s;
    case TFtpFolderOperation::ffoCopyFtpToLocalFolder:
        return u"Copy FTP Folder to Local Folder"_s;
    case TFtpFolderOperation::ffoDeleteFtpFolder:
        return u"Delete FTP Folder"_s;
    }
    return {};
}

QString GetFtpFileOpName(TFtpFileOperation op)
{
    switch (op) {
    case TFtpFileOperation::ffoCopyLocalFilesToFtpFolder:
        return u"Copy Local Files to FTP Folder"_s;
    case TFtpFileOperation::ffoCopyFtpFilesToLocalFolder:
        return u"Copy FTP Files to Local Folder"_s;
    case TFtpFileOperation::ffoDeleteFtpFiles:
        return u"Delete FTP Files"_s;
    }
    return {};
}

// "a/b" becomes "/a/b/", and a folder already in this form is unchanged, so callers and steps may
// each normalise the same path. For an empty folder the slash put in front also serves as the one
// at the end.
QString NormalizeFtpFolder(const QString &folder)
{
    QString result = folder;
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    if (!result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    return result;
}

// Tries the Unix form first, then the DOS form. The name is written only on success, but isDir may
// already have changed when the result is false, so callers must ignore it then.
bool ParseFtpListLine(const QString &line, QString &name, bool &isDir)
{
    // Unix: "drwxr-xr-x 2 owner group 4096 Jan  1 12:00 name" (links, owner or group may be
    // missing on some servers, so the date anchors the name).
    static const QRegularExpression unixForm(
        uR"(^([-dlbcps])[-rwxsStTlL+.@]{9}\S*\s+.*?\s(\w{3}\s+\d{1,2}\s+(?:\d{1,2}:\d{2}|\d{4}))\s(.*)$)"_s);
    // DOS: "01-02-24  10:15AM       <DIR>          name" or with a size instead of <DIR>.
    static const QRegularExpression dosForm(
        uR"(^\d{1,2}-\d{1,2}-\d{2,4}\s+\d{1,2}:\d{2}(?:[AaPp][Mm])?\s+(<DIR>|\d+)\s(.*)$)"_s);
    // In the Unix form the lazy match stops at the first date, so a name that itself looks like a
    // date stays whole. Just one blank is taken after the date; further blanks belong to the name.
    QString candidate;
    if (const QRegularExpressionMatch m = unixForm.match(line); m.hasMatch()) {
        candidate = m.captured(3);
        // A link's target follows " -> "; the entry is the link itself, never a folder to enter.
        if (m.captured(1) == "l"_L1) {
            // "current -> releases/5" becomes "current". Uncut, the slash in the target would make
            // the name check reject the entry.
            const qsizetype arrow = candidate.indexOf(" -> "_L1);
            if (arrow >= 0)
                candidate.truncate(arrow);
        }
        // Only the type letter "d" counts as a folder. A link stays false, so the recursive steps
        // never descend into it.
        isDir = m.captured(1) == "d"_L1;
    } else if (const QRegularExpressionMatch d = dosForm.match(line); d.hasMatch()) {
        // The name starts after the column's padding.
        candidate = d.captured(2);
        // The pattern takes a single blank after the size or <DIR> column; the rest is padding, so
        // a name from a DOS listing never starts with a blank.
        while (candidate.startsWith(QLatin1Char(' ')))
            candidate.remove(0, 1);
        isDir = d.captured(1) == "<DIR>"_L1;
    } else {
        return false;
    }
    // Also drops "." and "..", which some servers list; as folders they would send the recursive
    // steps round in circles or up the tree.
    if (!IsUsableName(candidate))
        return false;
    name = candidate;
    return true;
}

// Turns the mask into a regular expression that must match the whole name: "a?c*.txt" becomes
// "a.c.*\.txt" and matches "ABC1.TXT" but not "ac.txt", because "?" stands for exactly one
// character.
bool FtpMaskMatches(const QString &mask, const QString &name)
{
    if (mask.isEmpty() || mask == "*"_L1 || mask == "*.*"_L1)
        return true;
    // Windows lets "name.*" match "name" as well.
    if (mask.endsWith(".*"_L1) && FtpMaskMatches(mask.chopped(2), name))
        return true;
    // Only "*" and "?" are special: brackets are plain characters in Windows masks.
    QString expression;
    for (const QChar c : mask) {
        if (c == QLatin1Char('*'))
            expression += ".*"_L1;
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    // Local names may contain a line break on some systems; with the dot matching everything, "*"
    // covers those too.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(expression),
                                     QRegularExpression::CaseInsensitiveOption
                                         | QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}

// Keeps the libcurl state that must outlive a single method: libcurl stores the addresses of the
// error buffer, the answer and the quote list, not copies.
struct TFTPFileFolderOperations::TCurl
{
    // Null until the first Prepare and again after Disconnect.
    CURL *Handle = nullptr;
    // Must stay alive until its request is over, so it is freed by the next Prepare or by the
    // destructor.
    curl_slist *Quote = nullptr;
    // Emptied before each request, so any text in it belongs to the current one.
    char Error[CURL_ERROR_SIZE] = {};
    // Raw bytes of the latest listing. The next Prepare clears them, so they must be parsed before
    // another request starts.
    QByteArray Answer;

    ~TCurl()
    {
        curl_slist_free_all(Quote);
        if (Handle)
            curl_easy_cleanup(Handle);
    }
};

TFTPFileFolderOperations::TFTPFileFolderOperations()
    : m_curl(std::make_unique<TCurl>())
{
    // The standard FTP control port, kept unless the caller sets another before Connect.
    RemoteOptions.Port = 21;
}

// Defined here because unique_ptr can delete a TCurl only where the type is complete.
TFTPFileFolderOperations::~TFTPFileFolderOperations() = default;

// Gives every request the same starting options. It must run before a request sets its own, since
// the reset would discard them. RemoteOptions is read afresh each time, so a change made after
// Connect takes effect with the next request.
void TFTPFileFolderOperations::Prepare(const QString &remotePath)
{
    if (!m_curl->Handle) {
        m_curl->Handle = curl_easy_init();
        if (!m_curl->Handle)
            throw EFtpError(u"The FTP client cannot be started."_s);
    }
    CURL *curl = m_curl->Handle;
    // Reset keeps the logged-on connection for the next request.
    curl_easy_reset(curl);
    // Freed only after the reset, when the handle no longer refers to the list.
    curl_slist_free_all(m_curl->Quote);
    m_curl->Quote = nullptr;
    m_curl->Error[0] = 0;
    m_curl->Answer.clear();

    // "%2F" makes the path absolute instead of relative to the logon folder; every name is
    // encoded so blanks, "#" or "%" in it reach the server unchanged.
    const bool isFolder = remotePath.endsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString &part : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    // An IPv6 address goes in brackets; a name in its ASCII form.
    const QString host = RemoteOptions.Server.contains(QLatin1Char(':'))
        ? QLatin1Char('[') + RemoteOptions.Server + QLatin1Char(']')
        : QString::fromLatin1(QUrl::toAce(RemoteOptions.Server));
    QString url = u"ftp://"_s + host + QLatin1Char(':') + QString::number(RemoteOptions.Port) + u"/%2F"_s
        + parts.join(QLatin1Char('/'));
    if (isFolder)
        url += QLatin1Char('/');
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray user = RemoteOptions.Username.toUtf8();
    const QByteArray password = RemoteOptions.Password.toUtf8();
    // libcurl copies string options, so these local byte arrays may go away when Prepare returns.
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Changes to the target folder with one CWD for the whole path instead of one for each level.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_curl->Error);
    // Asked for TLS means TLS or no logon: the password never goes out in clear text.
    if (RemoteOptions.UseSSL)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
}

// The exception reads "what: reason", or the reason alone when what is empty, as Connect passes
// it.
void TFTPFileFolderOperations::Perform(const QString &what)
{
    const CURLcode rc = curl_easy_perform(m_curl->Handle);
    if (rc == CURLE_OK)
        return;
    // The buffer holds the more specific text, but libcurl does not fill it for every error; the
    // general text for the code stands in then.
    const QString reason = QString::fromUtf8(m_curl->Error[0] ? m_curl->Error : curl_easy_strerror(rc));
    throw EFtpError(what.isEmpty() ? reason : what + u": "_s + reason);
}

// Sends one raw command on the control connection. Its path is not percent-encoded, unlike those
// in URLs, and the callers build it as an absolute path, so the server's current folder does not
// matter. A refusal by the server makes Perform throw.
void TFTPFileFolderOperations::Command(const QString &command)
{
    // A line break in a name would start a command of its own.
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')))
        throw EFtpError(u"Invalid name in FTP command: "_s + command.simplified());
    Prepare(u"/"_s);
    const QByteArray line = command.toUtf8();
    // The append copies the text, so only the list has to outlive this call. It must come after
    // Prepare, which frees the previous list.
    m_curl->Quote = curl_slist_append(nullptr, line.constData());
    curl_easy_setopt(m_curl->Handle, CURLOPT_QUOTE, m_curl->Quote);
    // Without this, libcurl would also fetch a listing of "/" after the command.
    curl_easy_setopt(m_curl->Handle, CURLOPT_NOBODY, 1L);
    Perform(command);
}

// The local file is opened first, so an unreadable one fails before the server is contacted.
void TFTPFileFolderOperations::Upload(const QString &localFile, const QString &remoteFile)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EFtpError(u"Cannot open "_s + localFile + u": "_s + file.errorString());
    Prepare(remoteFile);
    curl_easy_setopt(m_curl->Handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl->Handle, CURLOPT_READFUNCTION, &ReadFromFile);
    // The handle keeps this pointer after the method returns, but the next Prepare clears it
    // before another transfer can use it.
    curl_easy_setopt(m_curl->Handle, CURLOPT_READDATA, &file);
    // Knowing the size, libcurl can report an upload that ends short of it.
    curl_easy_setopt(m_curl->Handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    Perform(u"Cannot upload "_s + remoteFile);
}

void TFTPFileFolderOperations::Download(const QString &remoteFile, const QString &localFile)
{
    // Written under a temporary name: a broken transfer must not leave a file that the next run
    // takes for a finished one.
    QSaveFile file(localFile);
    if (!file.open(QIODevice::WriteOnly))
        throw EFtpError(u"Cannot write "_s + localFile + u": "_s + file.errorString());
    Prepare(remoteFile);
    curl_easy_setopt(m_curl->Handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(m_curl->Handle, CURLOPT_WRITEDATA, &file);
    try {
        Perform(u"Cannot download "_s + remoteFile);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    // The commit moves the temporary file to its final name and also reports earlier write errors,
    // such as a full disk.
    if (!file.commit())
        throw EFtpError(u"Cannot write "_s + localFile + u": "_s + file.errorString());
}

// Checks the server's name at the point where it becomes a local path. For the root, localFolder
// is empty and the result is "/name".
QString TFTPFileFolderOperations::LocalChild(const QString &localFolder, const QString &name) const
{
    if (!IsUsableName(name))
        throw EFtpError(u"Invalid name from the server: "_s + name.simplified());
    return localFolder + QLatin1Char('/') + name;
}

// Tests the logon with a request for "/" that transfers no listing. Success does not clear an
// older error message, so ErrorMsg means something only after a false result.
bool TFTPFileFolderOperations::Connect()
{
    m_connected = false;
    try {
        Prepare(u"/"_s);
        curl_easy_setopt(m_curl->Handle, CURLOPT_NOBODY, 1L);
        Perform({});
        // Records that a logon worked, not that the connection is still open. If the server has
        // dropped it, libcurl connects and logs on again within the next request.
        m_connected = true;
    } catch (const EFtpError &error) {
        m_errorMsg = error.Message();
    }
    return m_connected;
}

void TFTPFileFolderOperations::Disconnect()
{
    // Cleaning up the handle sends QUIT on its connection.
    if (m_curl->Handle) {
        // With the handle null, a second call does nothing here and a later Connect starts with a
        // fresh handle.
        curl_easy_cleanup(m_curl->Handle);
        m_curl->Handle = nullptr;
    }
    m_connected = false;
}

// Only EFtpError becomes a false result; any other exception passes through to the caller.
bool TFTPFileFolderOperations::FolderOperation(TFtpFolderOperation folderOp, const QString &ftpFolder,
                                               const QString &localFolder, const QString &newFolderName)
{
    if (!m_connected)
        return false;
    try {
        switch (folderOp) {
        case TFtpFolderOperation::ffoCreateNewFtpFolder:
            if (newFolderName.isEmpty())
                throw EFtpError(u"No name given for the new FTP folder."_s);
            // FtpFolder "a/b" and the name "new" give "MKD /a/b/new".
            Command(u"MKD "_s + NormalizeFtpFolder(ftpFolder) + newFolderName);
            break;
        case TFtpFolderOperation::ffoCopyLocalToFtpFolder:
            CopyLocalFolderToFTP(localFolder, ftpFolder);
            break;
        case TFtpFolderOperation::ffoCopyFtpToLocalFolder:
            CopyFTPFolderToLocalFolder(localFolder, ftpFolder);
            break;
        case TFtpFolderOperation::ffoDeleteFtpFolder:
            // Without a name the folder to delete would be FtpFolder itself, emptied first.
            if (newFolderName.isEmpty())
                throw EFtpError(u"No name given for the FTP folder to delete."_s);
            // The contents must go first, because servers normally refuse RMD for a folder that is
            // not empty.
            DeleteFTPFolder(NormalizeFtpFolder(ftpFolder) + newFolderName);
            Command(u"RMD "_s + NormalizeFtpFolder(ftpFolder) + newFolderName);
            break;
        }
    } catch (const EFtpError &error) {
        m_errorMsg = error.Message();
        return false;
    }
    return true;
}

bool TFTPFileFolderOperations::FileOperation(TFtpFileOperation fileOp, const QString &ftpFolder,
                                             const QString &localFolder, const QString &fileMask)
{
    if (!m_connected)
        return false;
    try {
        switch (fileOp) {
        case TFtpFileOperation::ffoCopyLocalFilesToFtpFolder:
            CopyLocalFilesToFTPFolder(localFolder, ftpFolder, fileMask);
            break;
        case TFtpFileOperation::ffoCopyFtpFilesToLocalFolder:
            CopyFTPFilesToLocalFolder(localFolder, ftpFolder, fileMask);
            break;
        case TFtpFileOperation::ffoDeleteFtpFiles:
            DeleteFTPFiles(ftpFolder, fileMask);
            break;
        }
    } catch (const EFtpError &error) {
        m_errorMsg = error.Message();
        return false;
    }
    return true;
}

// Clears the list before the request, so after a failed listing it is empty rather than stale.
// With onlyFiles, links stay in, since they are not marked as folders.
void TFTPFileFolderOperations::LoadFTPFoldersAndFilesToList(const QString &aFtpFolder, TFtpList &aList,
                                                            bool onlyFiles)
{
    aList.clear();
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    Prepare(folder);
    curl_easy_setopt(m_curl->Handle, CURLOPT_WRITEFUNCTION, &AppendAnswer);
    curl_easy_setopt(m_curl->Handle, CURLOPT_WRITEDATA, &m_curl->Answer);
    // LIST, not MLSD: MLSD may show a link to a folder as the folder itself, and a recursive
    // delete would then empty the folder the link points to.
    Perform(u"Cannot list "_s + folder);
    // Masks are matched here, not by the server: servers glob, refuse or ignore them.
    for (const QString &line : SplitAnswer(m_curl->Answer)) {
        // A new entry for each line keeps values from a rejected line out of the next one.
        TFtpListEntry entry;
        entry.Folder = folder;
        if (ParseFtpListLine(line, entry.Name, entry.IsDir) && !(onlyFiles && entry.IsDir))
            aList.append(entry);
    }
}

bool TFTPFileFolderOperations::ExistFolderInList(const QString &folderName, const TFtpList &aList)
{
    for (const TFtpListEntry &entry : aList) {
        if (entry.IsDir && entry.Name == folderName)
            return true;
    }
    return false;
}

namespace {

// Links count as files here, so an upload skips a name that a link on the server already holds.
bool ExistFileInList(const QString &fileName, const TFtpList &list)
{
    for (const TFtpListEntry &entry : list) {
        if (!entry.IsDir && entry.Name == fileName)
            return true;
    }
    return false;
}

QFileInfoList LocalEntries(const QString &localFolder)
{
    // The empty string stands for the root here; QDir would take it as the current directory.
    const QDir dir(localFolder.isEmpty() ? u"/"_s : localFolder);
    if (!dir.exists())
        throw EFtpError(u"The local folder does not exist: "_s + localFolder);
    // Hidden and system entries are included so that a copy is complete; sorting by name makes the
    // order repeatable.
    return dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::Name);
}

void MakeLocalFolder(const QString &localFolder)
{
    // mkpath creates missing parents and also succeeds when the folder exists, so repeated runs
    // are fine.
    if (!QDir().mkpath(localFolder.isEmpty() ? u"/"_s : localFolder))
        throw EFtpError(u"Cannot create the local folder "_s + localFolder);
}

} // namespace

// The server folder is listed once, before the first upload; if that fails, nothing is sent. With
// the mask "*.txt", local files a.txt and b.txt, and b.txt already on the server, only a.txt goes
// up.
void TFTPFileFolderOperations::CopyLocalFilesToFTPFolder(const QString &aLocalFolder,
                                                         const QString &aFtpFolder, const QString &fileMask)
{
    const QString local = LocalFolderPath(aLocalFolder);
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    TFtpList existing;
    LoadFTPFoldersAndFilesToList(folder, existing, true);
    for (const QFileInfo &info : LocalEntries(local)) {
        // isDir follows links, so linked folders are skipped as well.
        if (info.isDir() || !FtpMaskMatches(fileMask, info.fileName()))
            continue;
        if (!ExistFileInList(info.fileName(), existing))
            Upload(info.filePath(), folder + info.fileName());
    }
}

void TFTPFileFolderOperations::CopyFTPFilesToLocalFolder(const QString &aLocalFolder,
                                                         const QString &aFtpFolder, const QString &fileMask)
{
    const QString local = LocalFolderPath(aLocalFolder);
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    MakeLocalFolder(local);
    TFtpList list;
    LoadFTPFoldersAndFilesToList(folder, list, true);
    for (const TFtpListEntry &entry : list) {
        if (!FtpMaskMatches(fileMask, entry.Name))
            continue;
        const QString localFile = LocalChild(local, entry.Name);
        // Any local entry of this name blocks the download, even a folder.
        if (!QFileInfo::exists(localFile))
            Download(folder + entry.Name, localFile);
    }
}

// Only subfolders are created, so the target folder itself must already exist. Copying a.txt and
// sub/b.txt to "dst" uploads /dst/a.txt, sends MKD /dst/sub, then uploads /dst/sub/b.txt.
void TFTPFileFolderOperations::CopyLocalFolderToFTP(const QString &aLocalFolder, const QString &aFtpFolder)
{
    const QString local = LocalFolderPath(aLocalFolder);
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    TFtpList existing;
    LoadFTPFoldersAndFilesToList(folder, existing, false);
    for (const QFileInfo &info : LocalEntries(local)) {
        if (info.isDir()) {
            // A linked folder may lead back up the tree: copying it would never end.
            if (info.isSymLink())
                continue;
            if (!ExistFolderInList(info.fileName(), existing))
                Command(u"MKD "_s + folder + info.fileName());
            // MKD has to come first, because the nested call begins by listing this folder. Each
            // level keeps its own list, so the recursion does not disturb this loop.
            CopyLocalFolderToFTP(info.filePath(), folder + info.fileName());
        } else if (!ExistFileInList(info.fileName(), existing)) {
            Upload(info.filePath(), folder + info.fileName());
        }
    }
}

// Each local folder is created before its server folder is listed, so empty server folders appear
// locally too. Running it again fetches just the files still absent.
void TFTPFileFolderOperations::CopyFTPFolderToLocalFolder(const QString &aLocalFolder,
                                                          const QString &aFtpFolder)
{
    const QString local = LocalFolderPath(aLocalFolder);
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    MakeLocalFolder(local);
    TFtpList list;
    LoadFTPFoldersAndFilesToList(folder, list, false);
    for (const TFtpListEntry &entry : list) {
        const QString localPath = LocalChild(local, entry.Name);
        if (entry.IsDir)
            CopyFTPFolderToLocalFolder(localPath, folder + entry.Name);
        else if (!QFileInfo::exists(localPath))
            Download(folder + entry.Name, localPath);
    }
}

// An empty mask matches every name, so it deletes all files of the folder; subfolders stay.
void TFTPFileFolderOperations::DeleteFTPFiles(const QString &aFtpFolder, const QString &fileMask)
{
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    TFtpList list;
    LoadFTPFoldersAndFilesToList(folder, list, true);
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (FtpMaskMatches(fileMask, list.at(i).Name))
            Command(u"DELE "_s + folder + list.at(i).Name);
    }
}

// Works from the deepest level up. For a listing of a.txt and sub it empties /x/sub, sends RMD
// /x/sub, then DELE /x/a.txt; /x itself is left to the caller's RMD.
void TFTPFileFolderOperations::DeleteFTPFolder(const QString &aFtpFolder)
{
    const QString folder = NormalizeFtpFolder(aFtpFolder);
    TFtpList list;
    LoadFTPFoldersAndFilesToList(folder, list, false);
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        // The reference stays valid during the recursion because the nested call fills a list of
        // its own.
        const TFtpListEntry &entry = list.at(i);
        if (entry.IsDir) {
            DeleteFTPFolder(folder + entry.Name);
            Command(u"RMD "_s + folder + entry.Name);
        } else {
            // Links arrive here too: DELE is sent for the link itself, and the folder it points to
            // is never entered.
            Command(u"DELE "_s + folder + entry.Name);
        }
    }
}

} // namespace Lum
