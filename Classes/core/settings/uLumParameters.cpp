/*
 * Binds the fields of the settings groups to their saved keys and gives the schedule group a
 * readable status line. In each DefineProperties a group hands its fields to a property list as
 * pairs of key and variable, with the call chosen by the kind of value; a group held inside
 * another goes in as one object. Copying between groups passes through one Assign, which insists
 * on identical classes. The schedule group fills its defaults through Clear on construction, and
 * GetStatusString later turns the same fields into text, using the helpers above it for separator,
 * time and day names.
 */
#include "uLumParameters.h"

#include "uLumSubsDates.h"

#include <QDateTime>
#include <QLocale>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The class name as the user-visible assignment error spells it, without the namespace.
QString ClassNameOf(const TLumPersistent &object)
{
    // The reference is polymorphic, so typeid yields the class of the actual object, not
    // TLumPersistent.
    const char *mangled = typeid(object).name();
    int status = 0;
    // The demangler allocates its result with malloc, so the pointer must be released with free
    // and not delete. When it fails it returns null, and the deleter is then not called.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    // Falls back to the mangled name when demangling fails, so the error text still names
    // something.
    QString name = QString::fromLatin1(status == 0 && plain ? plain.get() : mangled);
    // Keeps what follows the last colon: in "Lum::TLumProxyOptions" that colon is at index 4, so
    // the text from index 5 remains. Without a colon lastIndexOf gives -1, and mid(0) returns the
    // whole name.
    return name.mid(name.lastIndexOf(u':') + 1);
}

} // namespace

// Copies another group of exactly the same class into this one and raises EConvertError for
// anything else. Since the parameter is the common base class, a mismatch can only be found at run
// time.
void TLumOptionGroup::Assign(const TLumPersistent &source)
{
    // Both sides are compared by dynamic type, so even a class derived from this one is refused.
    // The test comes before the copy, which leaves this object unchanged when it throws.
    if (typeid(source) != typeid(*this))
        throw EConvertError(u"Cannot assign a %1 to a %2"_s.arg(ClassNameOf(source), ClassNameOf(*this)));
    AssignPersistent(*this, source);
}

// ---- Accounts and connections ----

void TLumCertificateOptions::DefineProperties(TLumPropertyList &props)
{
    props.String(u"CertEncoded"_s, CertEncoded);
    props.String(u"CertStore"_s, CertStore);
    props.String(u"CertSubject"_s, CertSubject);
}

void TLumCertificateOptions::Clear()
{
    CertEncoded.clear();
    CertStore.clear();
    CertSubject.clear();
}

void TLumRemoteOptions::DefineProperties(TLumPropertyList &props)
{
    // Tokens and passwords are declared with Secret, while the server and user name beside them
    // use String. A new credential field belongs with the former.
    props.Secret(u"AccessToken"_s, AccessToken);
    props.Secret(u"Authorization"_s, Authorization);
    props.Enum(u"ImapAuthMechanism"_s, ImapAuthMechanism);
    props.Secret(u"Password"_s, Password);
    props.Integer(u"Port"_s, Port);
    props.Secret(u"RefreshToken"_s, RefreshToken);
    props.String(u"Server"_s, Server);
    props.Object(u"SSLCert"_s, SSLCert);
    props.String(u"Username"_s, Username);
    props.Boolean(u"UseSSL"_s, UseSSL);
}

void TLumRemoteOptions::Clear()
{
    AccessToken.clear();
    Authorization.clear();
    ImapAuthMechanism = TImapAuthMechanism::iamUserPassword;
    Password.clear();
    Port = 0;
    RefreshToken.clear();
    Server.clear();
    // The nested group is emptied in place by its own Clear, so a field added to the certificate
    // options has to be reset there, not here.
    SSLCert.Clear();
    Username.clear();
    UseSSL = false;
}

void TLumMailAccountOptions::DefineProperties(TLumPropertyList &props)
{
    props.String(u"AccountName"_s, AccountName);
    props.String(u"EmailAddress"_s, EmailAddress);
    props.String(u"Organization"_s, Organization);
    props.String(u"ReplyAddress"_s, ReplyAddress);
    // Key spelling differs between groups: "UserName" here, "Username" in the remote options and
    // "User" in the proxy options. Check the exact key before copying a line from one group to
    // another.
    props.String(u"UserName"_s, UserName);
}

void TLumMailAccountOptions::Clear()
{
    AccountName.clear();
    EmailAddress.clear();
    Organization.clear();
    ReplyAddress.clear();
    UserName.clear();
}

void TLumRestApiOptions::DefineProperties(TLumPropertyList &props)
{
    props.Secret(u"AccessToken"_s, AccessToken);
    props.Secret(u"ApiKey"_s, ApiKey);
    props.Secret(u"Password"_s, Password);
    props.Boolean(u"SSLEndpoint"_s, SSLEndpoint);
    props.String(u"SubDomain"_s, SubDomain);
    props.String(u"Username"_s, Username);
}

void TLumAmazonStorageOptions::DefineProperties(TLumPropertyList &props)
{
    props.Secret(u"AwsAccesKey"_s, AwsAccesKey);
    props.Secret(u"AwsSecretKey"_s, AwsSecretKey);
    props.Object(u"SSLCert"_s, SSLCert);
    props.String(u"StorageName"_s, StorageName);
}

void TLumAmazonStorageOptions::Clear()
{
    AwsAccesKey.clear();
    AwsSecretKey.clear();
    StorageName.clear();
}

void TLumFirewallOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"AutoDetect"_s, AutoDetect);
    props.Enum(u"FirewallType"_s, FirewallType);
    props.String(u"Host"_s, Host);
    props.Secret(u"Password"_s, Password);
    props.Integer(u"Port"_s, Port);
    props.String(u"Username"_s, Username);
}

void TLumProxyOptions::DefineProperties(TLumPropertyList &props)
{
    props.Enum(u"AuthScheme"_s, AuthScheme);
    props.Boolean(u"AutoDetect"_s, AutoDetect);
    props.Secret(u"Password"_s, Password);
    props.Integer(u"Port"_s, Port);
    props.String(u"Server"_s, Server);
    props.Enum(u"SSLtype"_s, SSLtype);
    props.String(u"User"_s, User);
}

// ---- File naming and page output ----

void TLumFilenameOptions::DefineProperties(TLumPropertyList &props)
{
    props.String(u"AttachmentSign"_s, AttachmentSign);
    props.String(u"EmailClientFolderName"_s, EmailClientFolderName);
    props.String(u"EmailClientFolderPath"_s, EmailClientFolderPath);
    props.Enum(u"Format"_s, Format);
    props.Enum(u"Method"_s, Method);
    props.String(u"Parts"_s, Parts);
    props.String(u"Script"_s, Script);
    props.String(u"Separator"_s, Separator);
    // This key stands outside the alphabetical order of its neighbours. Keep the sequence of calls
    // when adding a key, since it is the order in which the list receives them.
    props.Integer(u"FilenameLength"_s, FilenameLength);
    props.Enum(u"ScriptLanguage"_s, ScriptLanguage);
    props.Boolean(u"TrimSubject"_s, TrimSubject);
}

void TLumAttachmentFilenameOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.String(u"Parts"_s, Parts);
    props.String(u"Separator"_s, Separator);
}

void TLumPageOptions::DefineProperties(TLumPropertyList &props)
{
    props.Float(u"BottomMargin"_s, BottomMargin);
    props.Boolean(u"FitWidthToPage"_s, FitWidthToPage);
    props.Float(u"LeftMargin"_s, LeftMargin);
    props.Enum(u"Orientation"_s, Orientation);
    props.Enum(u"PaperSize"_s, PaperSize);
    props.Float(u"RightMargin"_s, RightMargin);
    props.Float(u"TopMargin"_s, TopMargin);
}

void TLumPDFEncryptionOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"CanAddNotes"_s, CanAddNotes);
    props.Boolean(u"CanAssemble"_s, CanAssemble);
    props.Boolean(u"CanChange"_s, CanChange);
    props.Boolean(u"CanCopy"_s, CanCopy);
    props.Boolean(u"CanCopyAccess"_s, CanCopyAccess);
    props.Boolean(u"CanFillFields"_s, CanFillFields);
    props.Boolean(u"CanPrint"_s, CanPrint);
    props.Boolean(u"CanPrintFull"_s, CanPrintFull);
    // The switch is just one more key: the permissions and both passwords are declared whether it
    // is on or off, so the list is the same in either state.
    props.Boolean(u"Encrypt"_s, Encrypt);
    props.Enum(u"EncryptionLevel"_s, EncryptionLevel);
    props.Secret(u"OwnerPassword"_s, OwnerPassword);
    props.Secret(u"UserPassword"_s, UserPassword);
}

void TLumPDFSigningOptions::DefineProperties(TLumPropertyList &props)
{
    props.String(u"ContactInfo"_s, ContactInfo);
    props.String(u"Location"_s, Location);
    props.String(u"PFXFilename"_s, PFXFilename);
    props.Secret(u"PFXPassword"_s, PFXPassword);
    props.String(u"Reason"_s, Reason);
    props.Boolean(u"Sign"_s, Sign);
}

void TLumPDFOptions::DefineProperties(TLumPropertyList &props)
{
    props.Object(u"Encryption"_s, Encryption);
    props.Boolean(u"InsertEmailAttachments"_s, InsertEmailAttachments);
    props.Boolean(u"InsertEmailHeaders"_s, InsertEmailHeaders);
    props.Boolean(u"InsertEmailMetadata"_s, InsertEmailMetadata);
    props.Object(u"Signature"_s, Signature);
    props.Boolean(u"UsePDFAMode"_s, UsePDFAMode);
}

// ---- Archives, folders and caches ----

void TLumZIPCompressionOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Compress"_s, Compress);
    props.Enum(u"CompressionLevel"_s, CompressionLevel);
    props.Enum(u"EncryptionMethod"_s, EncryptionMethod);
    props.Secret(u"Password"_s, Password);
}

void TLumCompressionOptions::DefineProperties(TLumPropertyList &props)
{
    // A plain integer here, whereas the ZIP options declare an enum under the same key name, so
    // the two values are not interchangeable.
    props.Integer(u"CompressionLevel"_s, CompressionLevel);
    props.Enum(u"CompressionMethod"_s, CompressionMethod);
    props.Enum(u"EncryptionAlgorithm"_s, EncryptionAlgorithm);
    props.Secret(u"Password"_s, Password);
    props.Enum(u"SevenZipEncryptionMethod"_s, SevenZipEncryptionMethod);
}

void TLumFolderOptions::DefineProperties(TLumPropertyList &props)
{
    props.Secret(u"AuthorizationCode"_s, AuthorizationCode);
    props.Enum(u"Drive"_s, Drive);
    props.String(u"FolderId"_s, FolderId);
    props.String(u"Path"_s, Path);
}

void TLumFolderNameOptions::DefineProperties(TLumPropertyList &props)
{
    props.String(u"InvalidCharacters"_s, InvalidCharacters);
    props.String(u"ReplaceChar"_s, ReplaceChar);
    props.Boolean(u"ReplaceInvalidCharacters"_s, ReplaceInvalidCharacters);
}

void TLumEmailCacheOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Boolean(u"EncryptCache"_s, EncryptCache);
    props.String(u"Folder"_s, Folder);
    props.Secret(u"Password"_s, Password);
}

// ---- Schedule ----

TLumScheduleOptions::TLumScheduleOptions()
{
    // Sharing Clear with the constructor keeps a new object and a reset one on the same defaults.
    Clear();
}

void TLumScheduleOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"MinutesInterval"_s, MinutesInterval);
    props.Secret(u"Password"_s, Password);
    props.Boolean(u"RunOnlyWhenLoggedOn"_s, RunOnlyWhenLoggedOn);
    props.Boolean(u"RunWithHighestPrivileges"_s, RunWithHighestPrivileges);
    props.Enum(u"SchedulingInterval"_s, SchedulingInterval);
    // Two separate start values: the status text reads StartDateTime for siDateTime, and only the
    // time of day in StartTime for siOnceADay.
    props.DateTime(u"StartDateTime"_s, StartDateTime);
    props.DateTime(u"StartTime"_s, StartTime);
    props.String(u"UserName"_s, UserName);
    props.Integer(u"WeekDays"_s, WeekDays);
}

void TLumScheduleOptions::Clear()
{
    Enabled = false;
    SchedulingInterval = TSchedulingInterval::siDateTime;
    // The default is the moment of the call, so two objects cleared at different times need not
    // compare equal.
    StartDateTime = NowLocal();
    MinutesInterval = 0;
    Password.clear();
    StartTime = 0;
    UserName.clear();
    // 127 is binary 1111111, one bit for each day from Sunday (bit 0) to Saturday (bit 6), so
    // every day is selected.
    WeekDays = 127;
    RunOnlyWhenLoggedOn = true;
    RunWithHighestPrivileges = false;
}

namespace {

// The separator the locale puts after the hours, ":" when its time form shows none.
QString TimeSeparator(const QLocale &locale)
{
    // The short time pattern is scanned in three steps: skip to the first hour letter in either
    // case, skip the run of hour letters, then collect characters up to the next letter or quote.
    // "HH.mm" gives "." and "h:mm AP" gives ":".
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format[i].toLower() != u'h')
        ++i;
    while (i < format.size() && format[i].toLower() == u'h')
        ++i;
    QString separator;
    // A quote opens literal text in a Qt time pattern, so it ends the separator just as a letter
    // does. With "HH'h'mm" nothing is collected and the fallback ":" is used.
    while (i < format.size() && !format[i].isLetter() && format[i] != u'\'')
        separator += format[i++];
    return separator.isEmpty() ? u":"_s : separator;
}

// The time of day of a date value, with midnight for one that cannot be converted. An invalid
// QTime would report -1 for its hour and minute, and that would show up in the status text.
QTime TimeOf(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    return dt.isValid() ? dt.time() : QTime(0, 0);
}

// Lists the days whose bits are set, Sunday first. For example 42 is 2 + 8 + 32, bits 1, 3 and 5,
// and gives "MON, WED, FRI". Bits above 6 are ignored.
QString DayList(int weekDays)
{
    static const char *const names[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    QString list;
    for (int bit = 0; bit < 7; ++bit) {
        if (weekDays & (1 << bit))
            list += u", "_s + QLatin1StringView(names[bit]);
    }
    // Each name was added with ", " in front, so the first two characters are dropped. With no day
    // set the list is empty and stays empty.
    return list.mid(2);
}

} // namespace

// Builds the English status sentence from the interval kind. With WeekDays 42, a StartTime of five
// past seven and ":" as separator, siOnceADay yields "Scheduled to run once a day MON, WED, FRI at
// 07:05."
QString TLumScheduleOptions::GetStatusString() const
{
    if (!Enabled)
        return u"Scheduling disabled."_s;
    QString result = u"Scheduled to run "_s;
    switch (SchedulingInterval) {
    case TSchedulingInterval::siDateTime:
        result += u"at "_s + DateTimeToStr(StartDateTime);
        break;
    case TSchedulingInterval::siOnceADay: {
        const QTime t = TimeOf(StartTime);
        // Only the separator follows the locale. Hours are always on the 24-hour clock and both
        // parts are padded to two digits, so five past two in the afternoon reads 14:05 even where
        // the locale uses AM and PM.
        const QString time = QString::number(t.hour()).rightJustified(2, u'0') + TimeSeparator(QLocale())
            + QString::number(t.minute()).rightJustified(2, u'0');
        result += u"once a day %1 at %2."_s.arg(DayList(WeekDays), time);
        break;
    }
    case TSchedulingInterval::siDailyAtIntervals:
        // This form of arg takes strings only, hence the explicit conversion of the minutes, and
        // it fills both places in one pass.
        result += u"daily at intervals %1 every %2 minutes."_s.arg(DayList(WeekDays),
                                                                   QString::number(MinutesInterval));
        break;
    case TSchedulingInterval::siNone:
        break;
    }
    return result;
}

} // namespace Lum
