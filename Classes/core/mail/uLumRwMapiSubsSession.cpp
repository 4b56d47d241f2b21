// Log-on on a profile and PST files added to it for a run, over the mail-store layer.

#include "LumMapi.h"
#include "uLumRwMapiSubs.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

bool OutlookLogin(TLumMapiSession &session, const QString &profileName, QString &errorText, bool interactive)
{
    errorText.clear();
    if (session.IsLoggedOn())
        session.Logoff();
    if (!TLumMapiSession::IsMapiInstalled())
        return false;
    try {
        session.Logon(profileName.isEmpty() ? u"Outlook"_s : profileName, interactive);
    } catch (const ELumError &e) {
        errorText = u"Failed to logon: "_s + e.Message();
    }
    return session.IsLoggedOn();
}

void OutlookLogoff(TLumMapiSession &session)
{
    if (session.IsLoggedOn())
        session.Logoff();
}

QString OutlookDefaultProfile()
{
    try {
        TLumMapiSession session;
        return session.DefaultProfile();
    } catch (const ELumError &) {
        return {};
    }
}

std::shared_ptr<TLumMapiStore> OpenMsgStoreFor(TLumMapiSession &session, const QByteArray &entryId,
                                               bool writable)
{
    if (writable) {
        try {
            return session.OpenMsgStore(entryId, true);
        } catch (const EMapiError &) {
            // Read-only, an ANSI file or one in use: read it as it is.
        }
    }
    return session.OpenMsgStore(entryId);
}

bool LoadPstFile(TLumMapiSession &session, const QString &fileName, QByteArray &serviceId, QString &errorText,
                 std::shared_ptr<TLumMapiStore> &store, bool writable)
{
    if (!session.IsLoggedOn())
        return false;
    try {
        // A file the profile holds already is opened as it is and left there afterwards: the
        // service id stays as it was, so RemovePstFile does not take it away from the user.
        const QString wanted = fileName.trimmed().toLower();
        TLumMapiTable services = session.MsgServiceTable();
        for (services.First(); !services.Eof(); services.Next()) {
            const QString name = services.Row().Text(Mapi::PR_SERVICE_NAME);
            if (name != QStringView(Mapi::kServiceNamePst)
                && name != QStringView(Mapi::kServiceNameUnicodePst))
                continue;
            const TLumMapiPropBag section
                = session.OpenProviderProfileSection(services.Row().Bytes(Mapi::PR_SERVICE_UID));
            if (section.Text(Mapi::PR_PST_PATH).trimmed().toLower() == wanted) {
                store = OpenMsgStoreFor(session, section.Bytes(Mapi::PR_ENTRYID), writable);
                return true;
            }
        }

        serviceId = session.AddPstFile(fileName, QFileInfo(fileName).fileName());
        TLumMapiTable stores = session.MsgStoresTable();
        for (stores.First(); !stores.Eof(); stores.Next()) {
            if (stores.Row().Bytes(Mapi::PR_SERVICE_UID) == serviceId) {
                store = OpenMsgStoreFor(session, stores.Row().Bytes(Mapi::PR_ENTRYID), writable);
                return true;
            }
        }
        return false;
    } catch (const ELumError &e) {
        errorText = e.Message();
        return false;
    }
}

void RemovePstFile(TLumMapiSession &session, const QByteArray &serviceId)
{
    if (!session.IsLoggedOn() || serviceId.isEmpty())
        return;
    TLumMapiTable services = session.MsgServiceTable();
    for (services.First(); !services.Eof(); services.Next()) {
        if (services.Row().Bytes(Mapi::PR_SERVICE_UID) == serviceId) {
            session.DeleteMsgService(serviceId);
            return;
        }
    }
}

} // namespace Lum
