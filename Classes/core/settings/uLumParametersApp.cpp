/*
 * Ties three large settings groups to their saved keys and converts OAuth tokens between readable
 * lines in memory and protected lines in saved data. OauthGetTokens and OauthSetTokens work on the
 * plain OauthList. Saving and loading reach the same list through m_oauthSaved, which holds a
 * reference to it and a map from each plain line to its last saved form. A load fills that map and
 * a save consults it, so an untouched token is written back byte for byte while a changed one is
 * protected afresh.
 */
#include "LumSecretStore.h"
#include "uLumNotify.h"
#include "uLumParameters.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace Lum {

// ---- Single-file output ----

void TLumSingleFilesOptions::DefineProperties(TLumPropertyList &props)
{
    // The quoted names and their order form the saved format. A renamed key no longer matches data
    // saved under the old name.
    props.Object(u"AttachmentFilename"_s, AttachmentFilename);
    props.Enum(u"AttachmentsFolder"_s, AttachmentsFolder);
    props.Object(u"Compression"_s, Compression);
    props.Enum(u"Drive"_s, Drive);
    props.Enum(u"DuplicatedFilesAction"_s, DuplicatedFilesAction);
    props.Boolean(u"EmbedAttachmentsInBody"_s, EmbedAttachmentsInBody);
    props.Enum(u"FileEncoding"_s, FileEncoding);
    props.Object(u"Filename"_s, Filename);
    props.Boolean(u"FolderStructureUseVariable1"_s, FolderStructureUseVariable1);
    props.Boolean(u"IncludeImagesInTarget"_s, IncludeImagesInTarget);
    props.Boolean(u"InsertAttachmentsInTarget"_s, InsertAttachmentsInTarget);
    props.Object(u"Page"_s, Page);
    props.Object(u"PDF"_s, PDF);
    props.String(u"PrinterName"_s, PrinterName);
    props.String(u"ProfileName"_s, ProfileName);
    props.Boolean(u"PutEmailHeaders"_s, PutEmailHeaders);
    props.Boolean(u"PutFullEmailHeaders"_s, PutFullEmailHeaders);
    props.Object(u"Remote"_s, Remote);
    props.Boolean(u"SaveBodyPart"_s, SaveBodyPart);
    props.Boolean(u"SaveImagesToAttachmentsFolder"_s, SaveImagesToAttachmentsFolder);
    props.Boolean(u"SaveInlineAttachments"_s, SaveInlineAttachments);
    props.Boolean(u"SubFolderComputerName"_s, SubFolderComputerName);
    props.Enum(u"SubFolderStructure"_s, SubFolderStructure);
    props.Boolean(u"SubFolderUserName"_s, SubFolderUserName);
    props.Boolean(u"SubFolderYearMonth"_s, SubFolderYearMonth);
    props.Enum(u"TargetFileFormat"_s, TargetFileFormat);
    props.String(u"TargetFolder"_s, TargetFolder);
    props.String(u"TargetFolderId"_s, TargetFolderId);
    props.String(u"Variable1"_s, Variable1);
    props.String(u"Variable2"_s, Variable2);
    props.String(u"Variable3"_s, Variable3);
    props.Object(u"ZIP"_s, ZIP);
}

// ---- Source ----

void TLumSourceOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"AdminPrivilege"_s, AdminPrivilege);
    props.Object(u"AmazonS3"_s, AmazonS3);
    props.Boolean(u"CanConnect"_s, CanConnect);
    props.Boolean(u"CopyToSourceLog"_s, CopyToSourceLog);
    props.Boolean(u"CopyToStorage"_s, CopyToStorage);
    props.Boolean(u"DeleteMessages"_s, DeleteMessages);
    props.Boolean(u"DoNotProcessMessages"_s, DoNotProcessMessages);
    props.Boolean(u"DownloadImages"_s, DownloadImages);
    props.Enum(u"Drive"_s, Drive);
    props.Enum(u"EncryptionAlgorithm"_s, EncryptionAlgorithm);
    props.Secret(u"EncryptionPassword"_s, EncryptionPassword);
    props.String(u"Filename"_s, Filename);
    props.Object(u"Filters"_s, Filters);
    props.String(u"Folder"_s, Folder);
    props.Object(u"FolderName"_s, FolderName);
    // The third argument declares the default, so True is not written. A new object loaded without
    // the key keeps its initial true, which is why this argument and the member's initialiser must
    // change together.
    props.Boolean(u"IndexMessages"_s, IndexMessages, true);
    props.Secret(u"Password"_s, Password);
    props.String(u"ProfileName"_s, ProfileName);
    props.Enum(u"SourceLocation"_s, SourceLocation);
    props.Object(u"Remote"_s, Remote);
    props.Enum(u"FoldersView"_s, FoldersView);
    props.Boolean(u"ForceOnline"_s, ForceOnline);
    props.Boolean(u"IncludeThreadedReplies"_s, IncludeThreadedReplies, true);
    props.Boolean(u"LoadPublicFolders"_s, LoadPublicFolders);
    props.Boolean(u"LoadTopFoldersOnly"_s, LoadTopFoldersOnly);
    props.String(u"Mailbox"_s, Mailbox);
    props.String(u"MailboxDN"_s, MailboxDN);
    props.Boolean(u"OneEmailPerThread"_s, OneEmailPerThread, true);
    props.Boolean(u"ParseBodyWords"_s, ParseBodyWords);
    props.Secret(u"PDFPassword"_s, PDFPassword);
    props.Object(u"RestApi"_s, RestApi);
    props.Object(u"SMIMECert"_s, SMIMECert);
    props.Boolean(u"UseOutlookToReadMsgFiles"_s, UseOutlookToReadMsgFiles);
}

void TLumSourceOptions::Assign(const TLumPersistent &source)
{
    // This runs first because it raises an exception for a source of another class; only after it
    // returns is the cast below valid. Globaloptions is not among the saved keys, so the base copy
    // does not carry it over.
    TLumOptionGroup::Assign(source);
    Globaloptions = static_cast<const TLumSourceOptions &>(source).Globaloptions;
}

// ---- Protected text lists ----

TLumSecretLines::TLumSecretLines(QStringList &lines)
    : m_lines(lines)
{}

void TLumSecretLines::DefineProperties(TLumPropertyList &props)
{
    props.Defined(
        u"Strings"_s, [this] { return !m_lines.isEmpty(); }, [this](TLumWriter &w) { Write(w); },
        [this](TLumReader &r) { Read(r); });
    // The saved forms carry fresh nonces; equal lists are equal by their plain lines.
    props.DefinedEquality(this, [this](const void *other) {
        // The cast from void needs a pointer to exactly this class. A null counts as unequal, and
        // the order and letter case of the lines matter.
        return other && static_cast<const TLumSecretLines *>(other)->m_lines == m_lines;
    });
}

void TLumSecretLines::Write(TLumWriter &writer)
{
    // Each protection draws a fresh nonce. Reusing the saved form of an unchanged line keeps a
    // saved file stable and lets copies and loaded objects compare equal to their origin.
    std::lock_guard<std::mutex> guard(m_lock);
    // Collects only lines still in the list, so the saved forms of removed or edited tokens are
    // forgotten when it replaces m_protected.
    QHash<QString, QString> current;
    writer.WriteListBegin();
    for (const QString &line : std::as_const(m_lines)) {
        // An unknown line gives an empty string, which stands for "not protected yet".
        QString saved = m_protected.value(line);
        if (saved.isEmpty())
            saved = LumPlatform::ProtectSecret(line);
        current.insert(line, saved);
        writer.WriteString(saved);
    }
    writer.WriteListEnd();
    m_protected = std::move(current);
}

void TLumSecretLines::Read(TLumReader &reader)
{
    QStringList saved;
    // Reading goes into local lists first, so an exception here leaves the current tokens and
    // their saved forms untouched.
    ReadStrings(reader, saved);
    QStringList lines;
    QHash<QString, QString> known;
    bool lost = false;
    for (const QString &s : std::as_const(saved)) {
        QString plain;
        if (!LumPlatform::UnprotectSecret(s, plain)) {
            lost = true;
            continue;
        }
        // A line that was saved plain gets no entry here, so the next Write protects it.
        if (LumPlatform::IsProtectedSecret(s))
            known.insert(plain, s);
        lines.append(plain);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The loaded lines replace the owner's list; they are not merged into it.
        m_lines = lines;
        m_protected = std::move(known);
    }
    // The message comes after the lock is released, so a save on another thread does not wait for
    // it.
    if (lost)
        ShowUserMessage(u"A saved token could not be decrypted and is left out."_s);
}

// ---- Application options ----

void TLumGlobalOptions::DefineProperties(TLumPropertyList &props)
{
    props.Object(u"LocalStorageCompression"_s, LocalStorageCompression);
    props.Boolean(u"CopySFtoStorage"_s, CopySFtoStorage);
    props.Boolean(u"DetailedLog"_s, DetailedLog);
    props.Object(u"Firewall"_s, Firewall);
    props.Boolean(u"IndexEmail"_s, IndexEmail);
    props.Object(u"LocalStorageZIPOptions"_s, LocalStorageZIPOptions);
    // Goes through the wrapper because saving OauthList directly would write the tokens in plain
    // text.
    props.Object(u"OauthList"_s, m_oauthSaved);
    props.Object(u"Proxy"_s, Proxy);
    props.Boolean(u"UseLocalStorage"_s, UseLocalStorage);
}

namespace {

constexpr double kUnixDateDelta = 25569.0; // 1970-01-01 as a day count
constexpr double kSecondsPerDay = 86400.0;

// The first line whose name (the text before its first "=") equals `name`, case ignored.
qsizetype FindOauthLine(const QStringList &list, const QString &name)
{
    // The whole name must match: "Work=..." is found for "work" but not for "wor". Lines without
    // "=" are skipped.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype eq = list[i].indexOf(u'=');
        if (eq >= 0 && QStringView(list[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

bool TLumGlobalOptions::OauthGetTokens(const QString &AName, QString &RefreshToken, QString &AccessToken,
                                       TDateTime &ExpireDate) const
{
    RefreshToken.clear();
    AccessToken.clear();
    const qsizetype i = FindOauthLine(OauthList, AName);
    if (i < 0)
        return false;
    const QString &line = OauthList[i];
    // For "work=r1:a1~86400" the rest is "r1:a1~86400". The first colon splits off r1, the first
    // tilde then leaves a1, and 86400 seconds give day 25570, which is 1970-01-02.
    QString rest = line.mid(line.indexOf(u'=') + 1);
    const qsizetype colon = rest.indexOf(u':');
    // Without a colon the refresh token stays empty and the text up to the tilde is the access
    // token.
    if (colon >= 0) {
        RefreshToken = rest.left(colon);
        rest = rest.mid(colon + 1);
    }
    const qsizetype tilde = rest.indexOf(u'~');
    if (tilde < 0) {
        AccessToken = rest;
        ExpireDate = 0;
        return true;
    }
    AccessToken = rest.left(tilde);
    // 64-bit seconds: a 32-bit read turns every expiry after January 2038 into 1970.
    bool ok = false;
    qint64 seconds = QStringView(rest).mid(tilde + 1).toLongLong(&ok);
    if (!ok)
        seconds = 0;
    ExpireDate = kUnixDateDelta + static_cast<double>(seconds) / kSecondsPerDay;
    return true;
}

void TLumGlobalOptions::OauthSetTokens(const QString &AName, const QString &RefreshToken,
                                       const QString &AccessToken, TDateTime ExpireDate)
{
    // Rounds to the nearest second because a day fraction is rarely exact in a double, and cutting
    // off could lose a second. An ExpireDate of 0 becomes -2209161600, which needs 64 bits and
    // reads back as 0.
    const qint64 seconds = std::llround((ExpireDate - kUnixDateDelta) * kSecondsPerDay);
    const QString line = AName + u'=' + RefreshToken + u':' + AccessToken + u'~' + QString::number(seconds);
    const qsizetype i = FindOauthLine(OauthList, AName);
    // Replacing in place keeps the order of the accounts, and the line takes the letter case of
    // AName. Its new text has no saved form yet, so the next save protects it anew.
    if (i >= 0)
        OauthList[i] = line;
    else
        OauthList.append(line);
}

} // namespace Lum
