#include "uLumMessageName.h"

#include "LumHostInfo.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"
#include "uLumParameters.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsText.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSysInfo>

#include <zlib.h>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr qint64 UnixJulianDay = 2440588; // 1970-01-01
const QString NoMessageIdField = u"00000000"_s;

QByteArray Utf16LE(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    for (const QChar c : s) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

QString LowByteFirst(quint64 value, int bytes)
{
    QString out;
    for (int i = 0; i < bytes; ++i)
        out += u"%1"_s.arg((value >> (8 * i)) & 0xFF, 2, 16, QChar(u'0'));
    return out.toUpper();
}

quint32 Crc32(const QString &s)
{
    const QByteArray bytes = Utf16LE(s);
    return static_cast<quint32>(crc32(crc32(0L, Z_NULL, 0),
                                      reinterpret_cast<const Bytef *>(bytes.constData()),
                                      static_cast<uInt>(bytes.size())));
}

QString Hex(quint32 value, int digits)
{
    return u"%1"_s.arg(value, digits, 16, QChar(u'0')).toUpper();
}

QString Digits(int n, int width)
{
    return u"%1"_s.arg(n, width, 10, QChar(u'0'));
}

// The file-name part of a path written with "/" or "\".
QString NamePart(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

QString WithoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// At most `count` UTF-16 units, never ending inside a surrogate pair.
QString LeftChars(const QString &text, qsizetype count)
{
    QString out = text.left(count);
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

// The longest start of `text` within `bytes` bytes of UTF-8, whole characters only.
QString LeftUtf8Bytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0, i = 0;
    while (i < text.size()) {
        const qsizetype n
            = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const qsizetype size = QStringView(text).mid(i, n).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        i += n;
    }
    return text.left(i);
}

QString ComputerName()
{
    return QSysInfo::machineHostName();
}

QString UserName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The NIS domain, the nearest Linux has to a network domain of the computer; usually empty.
QString DomainName()
{
    char buffer[256] = {};
    if (::getdomainname(buffer, sizeof(buffer) - 1) != 0)
        return {};
    const QString name = QString::fromLocal8Bit(buffer);
    return name == u"(none)" ? QString() : name;
}

QString CleanName(const QString &text)
{
    return ReplaceInvalidCharactersFilename(text, u'_');
}

} // namespace

// ---- Checksums and hashes

QString MD5String(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(Utf16LE(s), QCryptographicHash::Md5).toHex())
        .toUpper();
}

QString CRC16String(const QString &s)
{
    quint16 crc = 0;
    for (const char c : Utf16LE(s)) {
        crc ^= static_cast<quint16>(static_cast<quint8>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
    }
    return LowByteFirst(crc, 2);
}

QString CRC32String(const QString &s)
{
    return LowByteFirst(Crc32(s), 4);
}

QString CRC64String(const QString &s)
{
    constexpr quint64 Poly = 0x42F0E1EBA9EA3693ULL;
    quint64 crc = ~0ULL;
    for (const char c : Utf16LE(s)) {
        crc ^= static_cast<quint64>(static_cast<quint8>(c)) << 56;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & (1ULL << 63)) ? (crc << 1) ^ Poly : crc << 1;
    }
    return LowByteFirst(~crc, 8);
}

qint64 CRC32Int(const QString &s)
{
    const auto value = static_cast<qint32>(Crc32(s));
    return value < 0 ? -static_cast<qint64>(value) : value;
}

QString MessageIDHash(const QString &s)
{
    if (s.isEmpty())
        return {};
    return QString::number(PJWHash(s, 4093), 16).toUpper();
}

// ---- Unique ids

quint16 ShrinkEmailDate(TDateTime date)
{
    // Day 0 of the date system is "no date"; whole days go towards zero.
    if (date > -1 && date < 1)
        return 0;
    const QDateTime dt = DateTimeToQDateTime(date);
    if (!dt.isValid())
        return 0;
    const qint64 days = dt.date().toJulianDay() - UnixJulianDay;
    if (days > 65535)
        return 0;
    return static_cast<quint16>(days & 0xFFFF);
}

TDateTime ExpandEmailDate(quint16 days)
{
    const QDate date = days == 0 ? QDate(9999, 1, 1) : QDate(1970, 1, 1).addDays(days);
    return QDateTimeToDateTime(QDateTime(date, QTime(0, 0), Qt::UTC));
}

QString MessageDateTimeToHexString(TDateTime date)
{
    const QDateTime dt = DateTimeToQDateTime(date);
    const int seconds = dt.isValid() ? dt.time().msecsSinceStartOfDay() / 1000 : 0;
    return Hex(ShrinkEmailDate(date), 4) + Hex(static_cast<quint32>(seconds), 5);
}

TDateTime UidStringToMessageDateTime(const QString &id)
{
    bool okDays = false, okSeconds = false;
    const uint days = QStringView(id).left(4).toUInt(&okDays, 16);
    const uint seconds = QStringView(id).mid(4, 5).toUInt(&okSeconds, 16);
    if (!okDays || !okSeconds || id.size() < 9)
        throw EConvertError(u"\"%1\" is not a valid unique id"_s.arg(id));
    const QDateTime day = DateTimeToQDateTime(ExpandEmailDate(static_cast<quint16>(days)));
    return QDateTimeToDateTime(day.addSecs(seconds));
}

QString BuildUniqueId(TDateTime date, const QString &messageID, const QString &fromAddress)
{
    const QString id = ExtractAngleId(messageID);
    QString name, address;
    ParseEmailAddress(fromAddress, name, address);
    return MessageDateTimeToHexString(date) + CRC32String(address)
        + (id.isEmpty() ? NoMessageIdField : CRC32String(id));
}

QString BuildContentUniqueId(const QByteArray &content)
{
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())
              .toUpper();
    QString messageIdField = digest.mid(4, 8);
    // Never the empty field: that one would make the id match others by their first digits.
    if (messageIdField == NoMessageIdField)
        messageIdField = digest.mid(12, 8);
    return u"0000F"_s + digest.left(4) + CRC32String(QString()) + messageIdField;
}

bool IsContentUniqueId(const QString &id)
{
    return id.size() == 25 && id.startsWith(u"0000F"_s, Qt::CaseInsensitive)
        && id.mid(9, 8) == CRC32String(QString());
}

QString EmptyUniqueId()
{
    return QString(25, u'0');
}

QString BuildUniqueIdFile(TDateTime date, const QString &messageID, const QString &fromAddress)
{
    return BuildUniqueId(date, messageID, fromAddress) + u'!';
}

QString BuildUniqueIdParts(TDateTime localDate, const QString &crcId, const QString &from)
{
    return MessageDateTimeToHexString(LocalDateTimeToGmtDateTime(localDate)) + CRC32String(from) + crcId;
}

void DecomposeUniqueId(const QString &id, QString &dateTimePart, QString &fromPart, QString &messageIdPart)
{
    dateTimePart = id.left(9);
    fromPart = id.mid(9, 8);
    messageIdPart = id.right(8);
}

namespace {

bool EndsWithoutMessageId(QStringView id)
{
    return id.size() >= 8 && id.last(8) == NoMessageIdField;
}

} // namespace

bool HasMessageIdPart(const QString &id)
{
    return !id.isEmpty() && !EndsWithoutMessageId(id);
}

bool CompareUniqueIds(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const qsizetype cut = a.size() - 8;
    if (cut < 0 || b.size() < cut)
        return false;
    const bool wildcard = EndsWithoutMessageId(a) || EndsWithoutMessageId(b);
    return wildcard && QStringView(a).first(cut) == QStringView(b).first(cut);
}

bool SearchUniqueIdInList(const QString &id, const QStringList &list)
{
    for (const QString &line : list) {
        if (CompareUniqueIds(id, line))
            return true;
    }
    return false;
}

bool SearchUniqueIdInList(const QString &id, const TLumUniqueIdSet &set)
{
    return set.Contains(id);
}

TLumUniqueIdSet::TLumUniqueIdSet(const QStringList &ids)
{
    m_ids.reserve(ids.size());
    for (const QString &id : ids)
        m_ids.insert(id);
}

void TLumUniqueIdSet::Add(const QString &id)
{
    if (m_ids.contains(id))
        return;
    m_ids.insert(id);
    for (auto it = m_prefixes.begin(); it != m_prefixes.end(); ++it)
        AddPrefix(it.value(), it.key(), id);
}

void TLumUniqueIdSet::Clear()
{
    m_ids.clear();
    m_prefixes.clear();
}

// An id whose last 8 characters are zeros matches every id that agrees on what comes before;
// an id with a Message-ID field matches only such ids (and itself). Both look-ups go through the
// prefixes of the length the searched id cuts at.
bool TLumUniqueIdSet::Contains(const QString &id) const
{
    if (m_ids.contains(id))
        return true;
    const qsizetype cut = id.size() - 8;
    if (cut < 0 || m_ids.isEmpty())
        return false;
    const TPrefixes &prefixes = PrefixesOfLength(cut);
    const QString head = id.first(cut);
    return EndsWithoutMessageId(id) ? prefixes.all.contains(head) : prefixes.wildcard.contains(head);
}

void TLumUniqueIdSet::AddPrefix(TPrefixes &prefixes, qsizetype length, const QString &id)
{
    if (id.size() < length)
        return;
    const QString head = id.first(length);
    prefixes.all.insert(head);
    if (EndsWithoutMessageId(id))
        prefixes.wildcard.insert(head);
}

// Ids all have one length in practice, so one table is built, once, on the first look-up.
const TLumUniqueIdSet::TPrefixes &TLumUniqueIdSet::PrefixesOfLength(qsizetype length) const
{
    auto it = m_prefixes.find(length);
    if (it == m_prefixes.end()) {
        it = m_prefixes.insert(length, TPrefixes());
        for (const QString &id : m_ids)
            AddPrefix(it.value(), length, id);
    }
    return it.value();
}

// ---- Date texts

QString MessageDateToString(TDateTime date)
{
    const QDateTime dt = DateTimeToQDateTime(date);
    if (!dt.isValid())
        return {};
    return Digits(dt.date().year(), 4) + Digits(dt.date().month(), 2) + Digits(dt.date().day(), 2);
}

QString MessageTimeToString(TDateTime date)
{
    const QDateTime dt = DateTimeToQDateTime(date);
    if (!dt.isValid())
        return {};
    return Digits(dt.time().hour(), 2) + Digits(dt.time().minute(), 2) + Digits(dt.time().second(), 2);
}

QString MessageDateTimeToString(TDateTime date, const QString &sep)
{
    return MessageDateToString(date) + sep + MessageTimeToString(date);
}

TDateTime StringToMessageDateTime(const QString &s)
{
    QStringView date, time;
    if (s.size() == 15 && s[8] == u'-') {
        date = QStringView(s).left(8);
        time = QStringView(s).mid(9, 6);
    } else if (s.size() == 14 && !s.contains(u'-')) {
        date = QStringView(s).left(8);
        time = QStringView(s).mid(8, 6);
    } else {
        return 0;
    }
    for (const QChar c : QString(date + time)) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    const QDate d(date.left(4).toInt(), date.mid(4, 2).toInt(), date.mid(6, 2).toInt());
    const QTime t(time.left(2).toInt(), time.mid(2, 2).toInt(), time.mid(4, 2).toInt());
    if (d.year() < 1 || !d.isValid() || !t.isValid())
        return 0;
    return QDateTimeToDateTime(QDateTime(d, t, Qt::UTC));
}

// ---- Ids in file names

bool IsUniqueIdInFilename(const QString &fileName, QString &uniqueId)
{
    static const QRegularExpression idMark(u"([0-9A-F]){25,25}(?=!)"_s);
    static const QRegularExpression dated(
        u"\\[(?P<date>[0-9]{8}[-0-9][0-9]{6})\\]\\[(?P<from>.+\\])(?P<crcid>[A-F0-9]{8})"_s);
    uniqueId.clear();
    const QRegularExpressionMatch mark = idMark.match(fileName);
    if (mark.hasMatch()) {
        uniqueId = mark.captured(0);
        return true;
    }
    const QRegularExpressionMatch m = dated.match(fileName);
    if (!m.hasMatch())
        return false;
    const TDateTime date = StringToMessageDateTime(m.captured(u"date"));
    if (date == 0)
        return false;
    const QString from = m.captured(u"from");
    uniqueId = BuildUniqueIdParts(date, m.captured(u"crcid"), from.left(from.indexOf(u']')));
    return true;
}

bool IsUniqueIdInFilename(const QString &fileName)
{
    QString id;
    return IsUniqueIdInFilename(fileName, id);
}

bool HasUniqueIdMark(const QString &fileName, QString &uniqueId)
{
    return IsUniqueIdInFilename(fileName, uniqueId) && fileName.contains(uniqueId + u'!');
}

bool ParseEmailFilename(const QString &fileName, QString &fromAddress, QString &toAddress, QString &subject,
                        QString &uniqueId, bool &hasAttachments, TDateTime &submitDate)
{
    static const QRegularExpression head(u"\\[(?P<date>[0-9]{8}[-0-9][0-9]{6})\\]\\[(?P<from>.+?)\\]"_s);
    static const QRegularExpression withCrc(u"\\[(?P<date>[0-9]{8}[-0-9][0-9]{6})\\]\\[(?P<from>.+\\])"
                                            u"(?P<crcid>[A-F0-9]{8})-(?P<subject>.+)"_s);
    const QRegularExpressionMatch m = head.match(fileName);
    if (!m.hasMatch())
        return false;
    const TDateTime date = StringToMessageDateTime(m.captured(u"date"));
    if (date == 0)
        return false;

    submitDate = date;
    fromAddress = m.captured(u"from");
    QString rest = fileName.mid(m.capturedEnd());
    hasAttachments = fileName.contains(u"[+]");
    toAddress.clear();

    const QRegularExpressionMatch c = withCrc.match(fileName);
    if (c.hasMatch()) {
        uniqueId = BuildUniqueIdParts(submitDate, c.captured(u"crcid"), fromAddress);
        subject = WithoutExtension(c.captured(u"subject"));
    }
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close >= 3) {
            toAddress = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
        }
    }
    if (!c.hasMatch()) {
        if (rest.startsWith(u"[+]"))
            rest = rest.mid(3);
        subject = WithoutExtension(rest);
    }
    return true;
}

// ---- Building names

QString TrimSubject(const QString &prefix, const QString &subject, const QString &suffix, int defaultLength,
                    int maxLength)
{
    const qsizetype limit = maxLength > 0 ? maxLength : (defaultLength > 0 ? defaultLength : 260);
    const qsizetype around = prefix.size() + suffix.size();
    if (around >= limit)
        return {};
    QString result = subject;
    if (around + result.size() > limit)
        result = LeftChars(result, limit - around).trimmed();
    // Linux keeps a file name within 255 bytes: a subject in Cyrillic or CJK script reaches that
    // long before the character limit.
    const qsizetype bytes = MaxFilenameBytes - prefix.toUtf8().size() - suffix.toUtf8().size();
    if (result.toUtf8().size() > bytes)
        result = LeftUtf8Bytes(result, std::max<qsizetype>(bytes, 0)).trimmed();
    return result;
}

QString BuildDefaultEmailFileName(const QString &fromDomain, const QString &fromAddress,
                                  const QString &toAddress, const QString &subject, const QString &messageID,
                                  const QString &sourceFilename, TDateTime date, bool hasAttachments,
                                  TSFFileNameFormat format, TFileFormat fileFormat, int maxLength)
{
    const QString domain = CleanName(fromDomain);
    const QString from = CleanName(fromAddress);
    const QString to = CleanName(toAddress);
    const QString cleanSubject = CleanName(subject);
    const QString dt = MessageDateTimeToString(date, u"-"_s);
    const QString ext = GetFileFormatExtension(fileFormat);
    const QString plus = hasAttachments ? u"[+]"_s : QString();
    const auto uidFile = [&] { return BuildUniqueIdFile(LocalDateTimeToGmtDateTime(date), messageID, from); };

    QString prefix;
    int defaultLength = 0;
    using F = TSFFileNameFormat;
    switch (format) {
    case F::fnfDateFromToIdSubject:
        prefix = u'[' + dt + u"][" + from + u"][" + to + u']' + plus + CRC32String(messageID) + u'-';
        defaultLength = 128;
        break;
    case F::fnfDateFromIdSubject:
        prefix = u'[' + dt + u"][" + from + u']' + plus + CRC32String(messageID) + u'-';
        defaultLength = 96;
        break;
    case F::fnfDateFromToSubject:
        prefix = u'[' + dt + u"][" + from + u"][" + to + u']' + plus;
        defaultLength = 128;
        break;
    case F::fnfDateFromSubject:
        prefix = u'[' + dt + u"][" + from + u']' + plus;
        defaultLength = 64;
        break;
    case F::fnfUidFromSubject:
        prefix = uidFile() + u'[' + from + u"]-";
        defaultLength = 96;
        break;
    case F::fnfUidSubject:
        prefix = uidFile() + u'-';
        defaultLength = 64;
        break;
    case F::fnfUidDomain:
        return uidFile() + u'-' + domain + ext;
    case F::fnfUid:
        return uidFile() + ext;
    case F::fnfSource:
        return WithoutExtension(NamePart(sourceFilename)) + ext;
    case F::fnfUserDefined:
    case F::fnfUnknown:
    default:
        return {};
    }
    return prefix + TrimSubject(prefix, cleanSubject, ext, defaultLength, maxLength) + ext;
}

QString BuildUserDefinedEmailFileName(const QString &fromName, const QString &fromAddress,
                                      const QString &fromDomain, const QString &toAddress,
                                      const QString &recipientDomain, const QString &subject,
                                      const QString &messageID, const QString &sourceFilename,
                                      const QString &parts, TDateTime submitDate, TDateTime deliveryDate,
                                      bool hasAttachments, const QString &separator, TFileFormat fileFormat,
                                      int counter, const QString &var1, const QString &var2,
                                      const QString &var3, const QString &attachmentSign, int maxLength)
{
    const QString sep = ReplaceInvalidCharactersFilename(separator, u'-');
    QString opening, joiner = sep;
    if (sep.size() == 2) {
        opening = sep.left(1);
        joiner = sep.mid(1);
    }

    const auto partText = [&](int code) -> QString {
        using P = TSFFilenamePart;
        switch (static_cast<P>(code)) {
        case P::fpAttachmentFilename:
            return u"fpAttachmentFilename"_s;
        case P::fpUniqueId:
            return BuildUniqueIdFile(LocalDateTimeToGmtDateTime(submitDate), messageID, fromAddress);
        case P::fpSubmitDate:
            return MessageDateToString(submitDate);
        case P::fpSubmitTime:
            return MessageTimeToString(submitDate);
        case P::fpDeliveryDate:
            return MessageDateToString(deliveryDate);
        case P::fpDeliveryTime:
            return MessageTimeToString(deliveryDate);
        case P::fpFromName:
            return CleanName(fromName);
        case P::fpFromAddress:
            return CleanName(fromAddress);
        case P::ftFromDomain:
            return CleanName(fromDomain);
        case P::fpToAddress:
            return CleanName(toAddress);
        case P::ftToDomain:
            return CleanName(recipientDomain);
        case P::fpMessageId:
            return CleanName(ExtractAngleId(messageID));
        case P::fpSourceFilename:
            return WithoutExtension(NamePart(sourceFilename));
        case P::fpComputerName:
            return ComputerName();
        case P::fpUserName:
            return UserName();
        case P::fpDomainName:
            return DomainName();
        case P::fpVar1:
            return var1;
        case P::fpVar2:
            return var2;
        case P::fpVar3:
            return var3;
        case P::fpAttachmentSign:
            return hasAttachments ? attachmentSign : QString();
        case P::fpSubject:
        default:
            return {};
        }
    };

    QString prefix, subjectText, suffix;
    bool subjectSeen = false;
    const qsizetype count = parts.size() / 2;
    for (qsizetype i = 0; i < count; ++i) {
        const QString pair = parts.mid(i * 2, 2);
        bool ok = false;
        const int code = pair.toInt(&ok, 10);
        if (!ok)
            throw EConvertError(u"'%1' is not a valid integer value"_s.arg(pair));
        if (code < 0 || code >= EnumCount<TSFFilenamePart>())
            continue;
        if (code == Ord(TSFFilenamePart::fpSubject)) {
            if (!subjectSeen)
                subjectText = CleanName(subject);
            subjectSeen = true;
            continue;
        }
        const QString text = partText(code);
        if (text.isEmpty())
            continue;
        const QString trailing = i == count - 1 ? QString() : joiner;
        if (subjectSeen)
            suffix += text + trailing;
        else
            prefix += opening + text + trailing;
    }
    if (counter > 0)
        suffix += joiner + QString::number(counter);
    suffix += GetFileFormatExtension(fileFormat);
    if (subjectSeen)
        subjectText = TrimSubject(prefix, subjectText, suffix, 0, maxLength);
    return prefix + subjectText + suffix;
}

// ---- Sub-folders of a target folder

TLumSubFolderLevels SubFolderLevels(const TLumSingleFilesOptions &options, const QString &sourceFolderPath)
{
    using S = TSFSubFolderStructure;
    using L = TLumSubFolderLevels::TSenderLevel;
    TLumSubFolderLevels levels;
    if (options.SubFolderStructure == S::sfsDontCreateSubFolders)
        return levels;
    if (options.FolderStructureUseVariable1 && !options.Variable1.isEmpty())
        levels.Leading << SafeNameComponent(options.Variable1);
    if (options.SubFolderComputerName)
        levels.Leading << SafeNameComponent(LumPlatform::ComputerName().toLower());
    if (options.SubFolderUserName)
        levels.Leading << SafeNameComponent(LumPlatform::UserName().toLower());
    levels.Leading.removeAll(QString());
    levels.YearMonth = options.SubFolderYearMonth;
    switch (options.SubFolderStructure) {
    case S::sfsLikeEmailSourceFolders:
        levels.SourceFolders = SafeNameComponents(sourceFolderPath);
        break;
    case S::sfsCreateFromAddressPart:
        levels.Sender = {L::Address};
        break;
    case S::sfsCreateFromDomainPart:
        levels.Sender = {L::Domain};
        break;
    case S::sfsFromDomainFromAddress:
        levels.Sender = {L::Domain, L::Address};
        break;
    case S::sfsFromHashAddress:
        levels.Sender = {L::HashedAddress};
        break;
    default:
        break;
    }
    return levels;
}

QStringList TLumSubFolderLevels::Names(const TLumEmailAddress &from, TDateTime localSubmit) const
{
    QStringList names = Leading;
    if (YearMonth)
        names << DateTimeToQDateTime(localSubmit).toString(u"yyyy-MM"_s);
    names << SourceFolders;
    for (const TSenderLevel level : Sender) {
        switch (level) {
        case TSenderLevel::Address:
            names << SafeNameComponent(from.Address());
            break;
        case TSenderLevel::Domain:
            names << SafeNameComponent(from.Domain());
            break;
        case TSenderLevel::HashedAddress:
            names << SafeNameComponent(
                u"%1@%2 [%3]"_s.arg(from.Domain(), from.EmailId(), CRC32String(from.Address())));
            break;
        }
    }
    names.removeAll(QString());
    return names;
}

} // namespace Lum
