#pragma once

// FTP and FTPS (explicit, AUTH TLS) file and folder operations: one object is one logon that runs
// folder and file operations on a server. Nothing ever overwrites: uploads skip files the server
// has, downloads skip files the local folder has. Local paths use "/".

#include "uLumEnum.h"
#include "uLumErrors.h"
#include "uLumParameters.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Lum {

LUM_ENUM(TFtpFolderOperation, ffoCreateNewFtpFolder, ffoCopyLocalToFtpFolder, ffoCopyFtpToLocalFolder,
         ffoDeleteFtpFolder)
LUM_ENUM(TFtpFileOperation, ffoCopyLocalFilesToFtpFolder, ffoCopyFtpFilesToLocalFolder, ffoDeleteFtpFiles)

// The names the simple-action dialog lists; empty for a value outside the enumeration.
QString GetFtpFolderOpName(TFtpFolderOperation op);
QString GetFtpFileOpName(TFtpFileOperation op);

// "/" + folder + "/" without doubling either slash; an empty folder is "/".
QString NormalizeFtpFolder(const QString &folder);

// A failed step of an FTP operation; the message is the text ErrorMsg shows.
class EFtpError : public ELumError
{
public:
    using ELumError::ELumError;
};

// One entry of a server listing: Line() is the normalised folder, "=" and the name.
struct TFtpListEntry
{
    QString Folder;
    QString Name;
    bool IsDir = false;

    QString Line() const { return Folder + QLatin1Char('=') + Name; }
    bool operator==(const TFtpListEntry &) const = default;
};
using TFtpList = QList<TFtpListEntry>;

// One line of a LIST answer (Unix "ls -l" or DOS form). False for lines that name no entry
// ("total 12", "." and "..", names holding "/", NUL or a line break, unknown forms). A link is an
// entry of its own, never a folder, whatever it points to.
bool ParseFtpListLine(const QString &line, QString &name, bool &isDir);

// A file mask with Windows semantics: "*" and "?", case ignored, "*.*" and "" match every name.
bool FtpMaskMatches(const QString &mask, const QString &name);

class TFTPFileFolderOperations
{
public:
    TFTPFileFolderOperations();
    // Closes the connection.
    ~TFTPFileFolderOperations();
    TFTPFileFolderOperations(const TFTPFileFolderOperations &) = delete;
    TFTPFileFolderOperations &operator=(const TFTPFileFolderOperations &) = delete;

    // The account Connect reads: Server, Port, Username, Password, UseSSL. With UseSSL the
    // connection must be upgraded with AUTH TLS before logon; a server without it is an error.
    TLumRemoteOptions RemoteOptions;

    // Logs on. False with ErrorMsg set when the server cannot be reached or refuses the logon.
    bool Connect();
    void Disconnect();
    bool Connected() const { return m_connected; }
    // The text of the last error of Connect or an operation.
    const QString &ErrorMsg() const { return m_errorMsg; }

    // False at once when not connected (ErrorMsg untouched). Otherwise runs the operation and
    // returns False with ErrorMsg set at the first error; work done until then stays done.
    // ffoCreateNewFtpFolder makes NewFolderName in FtpFolder; ffoDeleteFtpFolder removes
    // NewFolderName in FtpFolder with everything in it; the copies take LocalFolder and FtpFolder.
    bool FolderOperation(TFtpFolderOperation folderOp, const QString &ftpFolder, const QString &localFolder,
                         const QString &newFolderName);
    // As FolderOperation, for every file of the folder matching FileMask.
    bool FileOperation(TFtpFileOperation fileOp, const QString &ftpFolder, const QString &localFolder,
                       const QString &fileMask);

    // The steps. Each throws EFtpError (caught by the two operations above) at the first error.
    void CopyFTPFolderToLocalFolder(const QString &aLocalFolder, const QString &aFtpFolder);
    void CopyLocalFolderToFTP(const QString &aLocalFolder, const QString &aFtpFolder);
    void CopyLocalFilesToFTPFolder(const QString &aLocalFolder, const QString &aFtpFolder,
                                   const QString &fileMask);
    void CopyFTPFilesToLocalFolder(const QString &aLocalFolder, const QString &aFtpFolder,
                                   const QString &fileMask);
    void DeleteFTPFiles(const QString &aFtpFolder, const QString &fileMask);
    // Empties the folder; the folder itself stays.
    void DeleteFTPFolder(const QString &aFtpFolder);
    // Whether the list holds a directory of exactly this name (case counts).
    static bool ExistFolderInList(const QString &folderName, const TFtpList &aList);
    // The entries of the server folder, "." and ".." left out; with onlyFiles, directories too.
    void LoadFTPFoldersAndFilesToList(const QString &aFtpFolder, TFtpList &aList, bool onlyFiles);

private:
    struct TCurl;
    std::unique_ptr<TCurl> m_curl;
    bool m_connected = false;
    QString m_errorMsg;

    void Prepare(const QString &remotePath);
    void Perform(const QString &what);
    void Command(const QString &command);
    void Upload(const QString &localFile, const QString &remoteFile);
    void Download(const QString &remoteFile, const QString &localFile);
    QString LocalChild(const QString &localFolder, const QString &name) const;
};

} // namespace Lum
