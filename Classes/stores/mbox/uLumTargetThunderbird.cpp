#include "uLumTargetThunderbird.h"

#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumSubsFileNames.h"
#include "uLumTargetMbox.h"
#include "uLumThunderbird.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarThunderbird, TLumTargetMailThunderbird)

namespace {

// A source folder's name as a mailbox file name. Names come from other stores and servers: no
// separator, no "." or "..", and never a name the layout itself uses (X.sbd, X.msf) or a hidden
// file, which Thunderbird would not show.
QString MailboxName(const QString &name)
{
    QString safe = SafeNameComponent(name);
    if (safe.isEmpty())
        return u"_"_s;
    if (safe.startsWith(u'.'))
        safe.prepend(u'_');
    if (safe.endsWith(u".sbd"_s, Qt::CaseInsensitive) || safe.endsWith(u".msf"_s, Qt::CaseInsensitive))
        safe += u'_';
    return safe;
}

// Thunderbird shows a sub-folder directory only beside its parent's mailbox file.
bool EnsureMailboxFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return QFileInfo(path).isFile();
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace

TLumTargetMailThunderbird::TLumTargetMailThunderbird()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd))
{}

TLumTargetMailThunderbird::~TLumTargetMailThunderbird() = default;

void TLumTargetMailThunderbird::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Boolean(u"IncludeImagesInTarget"_s, IncludeImagesInTarget);
    props.Enum(u"SubFolderStructure"_s, SubFolderStructure);
    props.Object(u"TargetRootFolder"_s, TargetRootFolder);
}

void TLumTargetMailThunderbird::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailThunderbird *>(&Source)) {
        IncludeImagesInTarget = target->IncludeImagesInTarget;
        SubFolderStructure = target->SubFolderStructure;
        TargetRootFolder.Assign(target->TargetRootFolder);
    }
}

void TLumTargetMailThunderbird::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    m_open = false;
    MailboxFile.clear();
    // Without a profile the mailbox path would be relative: written into whatever the current
    // directory is.
    QString profile = TargetRootFolder.MsgStoreEntryIdW.trimmed();
    if (profile.isEmpty() || !QFileInfo(profile).isDir())
        profile = GetProfileStorageRootFolder(GetDefaultStorageRoot()).trimmed();
    if (!profile.isEmpty() && !profile.endsWith(u'/'))
        profile += u'/';
    ProfileFolder = !profile.isEmpty() && QDir::isAbsolutePath(profile) && QFileInfo(profile).isDir()
        ? profile
        : QString();
    m_openError = ProfileFolder.isEmpty() ? u"No Thunderbird profile folder was found."_s
                                          : u"No Thunderbird folder is open."_s;
}

QString TLumTargetMailThunderbird::PrepareMailboxFile()
{
    const TLumFolderInfo &root = TargetRootFolder;
    if (ProfileFolder.isEmpty())
        return QString();
    if (root.GetFolderName().isEmpty()) {
        m_openError = u"No Thunderbird folder was chosen as the destination."_s;
        return QString();
    }
    if (!IsPlainTreePath(root.FolderPathHD) || !IsPlainTreePath(root.FolderPathHDFile)
        || !IsPlainTreePath(root.FolderFile) || root.FolderFile.contains(u'\\')) {
        m_openError = u"The destination folder \"%1\" lies outside its profile."_s.arg(root.FolderPath);
        return QString();
    }

    // A folder with a mailbox file keeps its sub-folders in the ".sbd" directory beside it. A
    // directory (an account, "Local Folders", a folder kept as a directory) holds its
    // sub-folders itself.
    const bool directory = root.FolderFile.isEmpty() || (!root.FolderNameHD.isEmpty() && !root.FolderUpFile);
    QString rootMailbox;
    QString subFolders;
    if (directory) {
        if (root.FolderPathHD.split(u'\\', Qt::SkipEmptyParts).isEmpty()) {
            m_openError
                = u"The destination \"%1\" is no Thunderbird mail folder."_s.arg(root.GetFolderName());
            return QString();
        }
        subFolders = ThunderbirdFilePath(ProfileFolder, root.FolderPathHD);
        rootMailbox = subFolders + u'/' + MailboxName(root.GetFolderName());
    } else {
        rootMailbox = ThunderbirdFilePath(ProfileFolder, root.FolderPathHDFile, root.FolderFile);
        subFolders = rootMailbox + u".sbd"_s;
    }

    if (SubFolderStructure != TSFSubFolderStructure::sfsLikeEmailSourceFolders) {
        QDir().mkpath(QFileInfo(rootMailbox).path());
        return rootMailbox;
    }

    QStringList names = CurrentFolder.ParentsList;
    if (names.isEmpty())
        names.append(CurrentFolder.GetFolderName());
    if (!directory && !EnsureMailboxFile(rootMailbox)) {
        m_openError = u"Cannot create the mailbox file \"%1\"."_s.arg(rootMailbox);
        return QString();
    }
    QString dir = subFolders;
    QDir().mkpath(dir);
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const QString parent = dir + u'/' + MailboxName(names[i]);
        if (!EnsureMailboxFile(parent)) {
            m_openError = u"Cannot create the mailbox file \"%1\"."_s.arg(parent);
            return QString();
        }
        dir = parent + u".sbd"_s;
        QDir().mkpath(dir);
    }
    return dir + u'/' + MailboxName(names.last());
}

void TLumTargetMailThunderbird::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    Mbox->Clear();
    m_open = false;
    MailboxFile = PrepareMailboxFile();
    if (MailboxFile.isEmpty())
        return;
    m_open = Mbox->LoadFromFile(MailboxFile, TMboxMode::mbmWrite, m_openError);
    if (!m_open)
        return;
    // Only ids with a Message-ID: the source then skips those messages without loading them.
    for (const QString &id : std::as_const(Mbox->UniqueIds)) {
        if (HasMessageIdPart(id))
            TargetUniqueIds.append(id);
    }
}

void TLumTargetMailThunderbird::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    if (AppendMessageToMailbox(*this, *Mbox, m_open, m_openError, IncludeImagesInTarget, MailboxFile)
        == TSaveStatus::ssSaved) {
        // Only ids with a Message-ID: the source then skips those messages without loading them.
        const QString id = MailMessage->Headers.UniqueId();
        if (HasMessageIdPart(id))
            TargetUniqueIds.append(id);
    }
}

void TLumTargetMailThunderbird::FinalizeFolder()
{
    TLumTargetMailBase::FinalizeFolder();
    if (!m_open)
        return;
    m_open = false;
    if (!Mbox->Save())
        Log().AddErrorFull(Mbox->LastError, QString(), MailboxFile, CurrentFolder.GetFolderName(), QString(),
                           QString(), 0);
    Mbox->Clear();
}

} // namespace Lum
