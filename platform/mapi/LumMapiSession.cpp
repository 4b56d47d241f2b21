// Sessions on the profile file and the profile file itself.

#include "LumMapiStore.h"
#include "LumUserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The profile that exists before anything is written, as on a machine with one mail profile.
const QString kOutlookProfile = u"Outlook"_s;

// Names this layer's store entry ids (flags, this UID, then the service's UID), so that they
// are told apart from the entry ids of folders and messages.
constexpr char kStoreEntryIdUid[16] = {'\x44', '\xB2', '\x4E', '\x63', '\x07', '\x41', '\x47', '\x41',
                                       '\xBD', '\x3A', '\x6C', '\x01', '\xD9', '\xF4', '\xE7', '\xA4'};

// [MS-PST] 2.2.2.6: the header's magic and the file format version (14 and 15: ANSI, 23 and up:
// Unicode).
constexpr char kPstMagic[4] = {'!', 'B', 'D', 'N'};
constexpr quint16 kPstVersionUnicode = 23;

// Tells the service name from the first 12 bytes: the magic in bytes 0 to 3 and a little-endian
// version in bytes 10 and 11. Bytes 17 00 (hex) read as 23 and give the Unicode service, 0E 00 as
// 14 and the ANSI one. Versions below 14 and from 16 to 22 are refused.
QString PstServiceName(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EMapiError(u"Cannot open the PST file \"%1\": %2"_s.arg(fileName, file.errorString()));
    const QByteArray header = file.read(12);
    // The size is checked first because the version is read straight from offset 10, which needs
    // all 12 bytes.
    if (header.size() < 12 || !header.startsWith(QByteArray(kPstMagic, 4)))
        throw EMapiError(u"The file \"%1\" is not a PST file."_s.arg(fileName));
    const quint16 version = qFromLittleEndian<quint16>(header.constData() + 10);
    if (version == 14 || version == 15)
        return QString::fromUtf16(Mapi::kServiceNamePst);
    if (version >= kPstVersionUnicode)
        return QString::fromUtf16(Mapi::kServiceNameUnicodePst);
    throw EMapiError(u"The file \"%1\" is not a PST file of a known version (%2)."_s.arg(
        fileName, QString::number(version)));
}

} // namespace

// Four zero flag bytes, the 16-byte UID above and a 16-byte service UID make 36 bytes. The id
// follows from the service UID alone, so it is rebuilt when needed and never stored in the profile
// file.
QByteArray MapiStoreEntryId(const QByteArray &serviceUid)
{
    return QByteArray(4, '\0') + QByteArray(kStoreEntryIdUid, 16) + serviceUid;
}

// ---- TLumMapiProfiles

QString TLumMapiProfiles::DefaultFileName()
{
    // The suite's settings folder (see the core's GetSettingsFolder).
    return LumPlatform::AppDataFolder() + u"/Lumora Desktop/MapiProfiles.json"_s;
}

TLumMapiProfiles TLumMapiProfiles::Load(const QString &fileName)
{
    TLumMapiProfiles result;
    result.DefaultProfile = kOutlookProfile;
    QFile file(fileName);
    // A missing file is not an error: the result has the default name and no profiles. An empty
    // file does exist, and is reported below as damaged.
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly))
        throw EMapiError(u"Cannot read the profile file \"%1\": %2"_s.arg(fileName, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw EMapiError(u"The profile file \"%1\" is damaged: %2"_s.arg(fileName, error.errorString()));
    const QJsonObject root = doc.object();
    // A missing, empty or non-text value leaves the name set above.
    if (const QString name = root.value("DefaultProfile"_L1).toString(); !name.isEmpty())
        result.DefaultProfile = name;
    for (const QJsonValue &p : root.value("Profiles"_L1).toArray()) {
        TLumMapiProfile profile;
        profile.Name = p.toObject().value("Name"_L1).toString();
        for (const QJsonValue &s : p.toObject().value("Services"_L1).toArray()) {
            const QJsonObject o = s.toObject();
            TLumMapiService service;
            service.Uid = QByteArray::fromHex(o.value("ServiceUid"_L1).toString().toLatin1());
            service.Name = o.value("ServiceName"_L1).toString();
            service.DisplayName = o.value("DisplayName"_L1).toString();
            service.PstPath = o.value("PstPath"_L1).toString();
            // Only a UID of 16 bytes (32 hex digits) is taken, as entry ids are built on that
            // length. Other services are skipped without an error.
            if (service.Uid.size() == 16)
                profile.Services.append(service);
        }
        if (!profile.Name.isEmpty())
            result.Profiles.append(profile);
    }
    return result;
}

void TLumMapiProfiles::Save(const QString &fileName) const
{
    QJsonArray profiles;
    for (const TLumMapiProfile &profile : Profiles) {
        QJsonArray services;
        for (const TLumMapiService &s : profile.Services)
            services.append(QJsonObject{{"ServiceUid"_L1, QString::fromLatin1(s.Uid.toHex().toUpper())},
                                        {"ServiceName"_L1, s.Name},
                                        {"DisplayName"_L1, s.DisplayName},
                                        {"PstPath"_L1, s.PstPath}});
        profiles.append(QJsonObject{{"Name"_L1, profile.Name}, {"Services"_L1, services}});
    }
    const QJsonObject root{{"DefaultProfile"_L1, DefaultProfile}, {"Profiles"_L1, profiles}};

    // QSaveFile writes a temporary file beside the target, so the folder must exist before it is
    // opened.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EMapiError(u"Cannot write the profile file \"%1\": %2"_s.arg(fileName, file.errorString()));
    // Set before the content is written, so the profile data goes into a file already limited to
    // its owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson());
    // The old file stays in place until this succeeds. A failed write also makes commit return
    // false, so the result of write needs no check of its own.
    if (!file.commit())
        throw EMapiError(u"Cannot write the profile file \"%1\": %2"_s.arg(fileName, file.errorString()));
}

// Gives the first profile whose name matches in any letter case, or null. The pointer leads into
// Profiles and holds only until that list changes.
TLumMapiProfile *TLumMapiProfiles::Find(const QString &name)
{
    for (TLumMapiProfile &profile : Profiles)
        if (profile.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &profile;
    return nullptr;
}

// ---- TLumMapiSession

TLumMapiSession::TLumMapiSession(QString profileFile)
    : m_profileFile(profileFile.isEmpty() ? TLumMapiProfiles::DefaultFileName() : std::move(profileFile))
{}

TLumMapiSession::~TLumMapiSession() = default;

void TLumMapiSession::Logon(const QString &profileName, bool interactive)
{
    // No log-on dialog exists here; the flag is kept for the callers' sake.
    Q_UNUSED(interactive);
    // Done first, so that a log-on that fails leaves the session logged off and not in its former
    // profile.
    Logoff();
    TLumMapiProfiles profiles = TLumMapiProfiles::Load(m_profileFile);
    const QString name = profileName.isEmpty() ? profiles.DefaultProfile : profileName;
    // The session works on its own copy of the profile. The default profile may be absent from the
    // file and is then taken as one without services: with no file at all, "outlook" logs on to
    // "Outlook", while any other name throws.
    if (const TLumMapiProfile *profile = profiles.Find(name))
        m_profile = *profile;
    else if (name.compare(profiles.DefaultProfile, Qt::CaseInsensitive) == 0)
        m_profile = TLumMapiProfile{profiles.DefaultProfile, {}};
    else
        throw EMapiError(u"The profile \"%1\" does not exist."_s.arg(name));
    m_loggedOn = true;
}

void TLumMapiSession::Logoff()
{
    m_loggedOn = false;
    m_profile = {};
}

// Reads the file on each call and needs no log-on.
QStringList TLumMapiSession::Profiles() const
{
    TLumMapiProfiles profiles = TLumMapiProfiles::Load(m_profileFile);
    QStringList names;
    for (const TLumMapiProfile &profile : std::as_const(profiles.Profiles))
        names.append(profile.Name);
    // The default profile can be logged on to even when the file lacks it, so it is listed too.
    // With only "Work" in the file and "Outlook" as the default, the result is "Outlook", "Work".
    if (!profiles.Find(profiles.DefaultProfile))
        names.prepend(profiles.DefaultProfile);
    return names;
}

QString TLumMapiSession::DefaultProfile() const
{
    return TLumMapiProfiles::Load(m_profileFile).DefaultProfile;
}

void TLumMapiSession::CheckLoggedOn() const
{
    if (!m_loggedOn)
        throw EMapiError(u"The session is not logged on."_s);
}

// The pointer leads into m_profile and is good only until the services change or the session logs
// off; null means no such service.
const TLumMapiService *TLumMapiSession::FindService(const QByteArray &serviceUid) const
{
    for (const TLumMapiService &service : m_profile.Services)
        if (service.Uid == serviceUid)
            return &service;
    return nullptr;
}

TLumMapiTable TLumMapiSession::MsgStoresTable() const
{
    CheckLoggedOn();
    QList<TLumMapiPropBag> rows;
    for (const TLumMapiService &service : m_profile.Services) {
        TLumMapiPropBag row;
        row.SetBytes(Mapi::PR_ENTRYID, MapiStoreEntryId(service.Uid));
        row.SetText(Mapi::PR_DISPLAY_NAME, service.DisplayName);
        row.SetBytes(Mapi::PR_SERVICE_UID, service.Uid);
        // Evaluated before the append, so it is true for the first service alone, the same one
        // OpenDefaultMsgStore opens.
        row.SetBool(Mapi::PR_DEFAULT_STORE, rows.isEmpty());
        rows.append(row);
    }
    return TLumMapiTable(rows);
}

// Finds the service by rebuilding each entry id and comparing all its bytes. A caller who asked
// for reading may get a store whose IsReadOnly is false, when that store is already open for
// writing.
std::shared_ptr<TLumMapiStore> TLumMapiSession::OpenMsgStore(const QByteArray &entryId, bool writable)
{
    CheckLoggedOn();
    // A store this session has open for writing is handed out again, for reading too: a file
    // takes one writer, and readers then see what was written.
    if (auto open = m_writable.find(entryId); open != m_writable.end()) {
        if (std::shared_ptr<TLumMapiStore> store = open->second.lock())
            return store;
        // The last holder has let the store go, so the dead entry is removed and the file opened
        // anew below.
        m_writable.erase(open);
    }
    for (const TLumMapiService &service : std::as_const(m_profile.Services))
        if (MapiStoreEntryId(service.Uid) == entryId) {
            if (!writable)
                return OpenPstStore(service.PstPath, entryId, service.DisplayName);
            std::shared_ptr<TLumMapiStore> store
                = OpenWritablePstStore(service.PstPath, entryId, service.DisplayName);
            // Kept as a weak reference, so the session does not hold the file open. When the last
            // caller releases the store, its destructor makes the final commit.
            m_writable[entryId] = store;
            return store;
        }
    throw EMapiError(u"The profile \"%1\" has no message store with the entry id %2."_s.arg(
        m_profile.Name, QString::fromLatin1(entryId.toHex().toUpper())));
}

std::shared_ptr<TLumMapiStore> TLumMapiSession::OpenDefaultMsgStore(bool writable)
{
    CheckLoggedOn();
    // Must come before constFirst, which may not be called on an empty list.
    if (m_profile.Services.isEmpty())
        throw EMapiError(u"The profile \"%1\" has no message store."_s.arg(m_profile.Name));
    return OpenMsgStore(MapiStoreEntryId(m_profile.Services.constFirst().Uid), writable);
}

TLumMapiTable TLumMapiSession::MsgServiceTable() const
{
    CheckLoggedOn();
    QList<TLumMapiPropBag> rows;
    for (const TLumMapiService &service : m_profile.Services) {
        TLumMapiPropBag row;
        row.SetBytes(Mapi::PR_SERVICE_UID, service.Uid);
        row.SetText(Mapi::PR_SERVICE_NAME, service.Name);
        row.SetText(Mapi::PR_DISPLAY_NAME, service.DisplayName);
        rows.append(row);
    }
    return TLumMapiTable(rows);
}

// Gathers what the profile holds on one service, including the path of its file. The entry id in
// it can be passed to OpenMsgStore, which leads from a service UID to its store.
TLumMapiPropBag TLumMapiSession::OpenProviderProfileSection(const QByteArray &serviceUid) const
{
    CheckLoggedOn();
    const TLumMapiService *service = FindService(serviceUid);
    if (!service)
        throw EMapiError(u"The profile \"%1\" has no service %2."_s.arg(
            m_profile.Name, QString::fromLatin1(serviceUid.toHex().toUpper())));
    TLumMapiPropBag section;
    section.SetBytes(Mapi::PR_SERVICE_UID, service->Uid);
    section.SetText(Mapi::PR_SERVICE_NAME, service->Name);
    section.SetText(Mapi::PR_DISPLAY_NAME, service->DisplayName);
    section.SetText(Mapi::PR_PST_PATH, service->PstPath);
    section.SetBytes(Mapi::PR_ENTRYID, MapiStoreEntryId(service->Uid));
    return section;
}

// Adds the file to the profile and returns the new service's UID. The checks that can refuse the
// file come before the list is touched. In a profile without services, the added one becomes the
// default store.
QByteArray TLumMapiSession::AddPstFile(const QString &fileName, const QString &displayName)
{
    CheckLoggedOn();
    if (!QFileInfo(fileName).isFile())
        throw EMapiError(u"The PST file \"%1\" does not exist."_s.arg(fileName));
    TLumMapiService service;
    service.Name = PstServiceName(fileName);
    // Gives the 16 bytes that Load demands of a service UID.
    service.Uid = QUuid::createUuid().toRfc4122();
    service.DisplayName = displayName;
    // Made absolute because a later session may run in another working folder.
    service.PstPath = QFileInfo(fileName).absoluteFilePath();
    m_profile.Services.append(service);
    try {
        SaveProfile();
    } catch (...) {
        // The service was appended last, so removing the last one restores the list, and memory
        // agrees with the file again.
        m_profile.Services.removeLast();
        throw;
    }
    return service.Uid;
}

// Takes the service out of the profile only; the PST file stays on disk. Removing the first
// service makes the next one the default store.
void TLumMapiSession::DeleteMsgService(const QByteArray &serviceUid)
{
    CheckLoggedOn();
    for (qsizetype i = 0; i < m_profile.Services.size(); ++i) {
        if (m_profile.Services.at(i).Uid == serviceUid) {
            const TLumMapiService removed = m_profile.Services.takeAt(i);
            try {
                SaveProfile();
            } catch (...) {
                // Put back at its old index, since the order decides which store is the default.
                m_profile.Services.insert(i, removed);
                throw;
            }
            return;
        }
    }
    throw EMapiError(u"The profile \"%1\" has no service %2."_s.arg(
        m_profile.Name, QString::fromLatin1(serviceUid.toHex().toUpper())));
}

void TLumMapiSession::SaveProfile()
{
    // Read again, so that profiles changed by other sessions since the log-on are kept.
    TLumMapiProfiles profiles = TLumMapiProfiles::Load(m_profileFile);
    // For this profile the session's own list replaces the one in the file. A default profile that
    // existed only in memory is added to the file by its first save.
    if (TLumMapiProfile *profile = profiles.Find(m_profile.Name))
        profile->Services = m_profile.Services;
    else
        profiles.Profiles.append(m_profile);
    profiles.Save(m_profileFile);
}

} // namespace Lum
