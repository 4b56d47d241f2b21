#pragma once

// Unique ids of messages and the names of message files.
//
// A unique id is 25 upper-case hexadecimal digits: the day of the GMT submit date counted from
// 1970-01-01 (4 digits, 16 bits; "0000" for an unset date and from 2149-06-07 on; dates before
// 1970 wrap), the seconds of the GMT time of day (5 digits), the CRC-32 text of the sender's
// parsed address, and the CRC-32 text of the Message-ID without angle brackets ("00000000"
// without one). The same message read anywhere, at any time, gets the same id. File names carry
// an id as the id followed by "!".
//
// CRC and hash texts work on the text's UTF-16LE bytes (two per character) and write their
// result least significant byte first, as upper-case hexadecimal (MD5: the digest in its order).

#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Lum {

class TLumEmailAddress;
class TLumSingleFilesOptions;

// ---- Checksums and hashes

QString MD5String(const QString &s);
// CRC-16/XMODEM, 4 digits.
QString CRC16String(const QString &s);
// CRC-32 as zlib computes it, 8 digits ("abc" gives "B07A95AD").
QString CRC32String(const QString &s);
// CRC-64/WE, 16 digits.
QString CRC64String(const QString &s);
// The CRC-32 value read as a signed 32-bit integer, made non-negative.
qint64 CRC32Int(const QString &s);
// Empty for an empty text; otherwise the PJW hash of the characters modulo 4093, as upper-case
// hexadecimal without leading zeros.
QString MessageIDHash(const QString &s);

// ---- Unique ids

// The id of a message: `date` is the GMT submit date, `messageID` the Message-ID as written
// (brackets or not), `fromAddress` the From text (parsed here).
QString BuildUniqueId(TDateTime date, const QString &messageID, const QString &fromAddress);
// The id of a message that has no submit date, sender or Message-ID, whose fields would give the
// 25 zeros of a message not loaded: "0000", a seconds field of "F" and 4 digits of a SHA-256
// digest of `content` (no time of day reaches "F0000", so the id is no other message's), the
// empty sender's field "00000000", and 8 more digits of the digest. The same content gives the
// same id.
QString BuildContentUniqueId(const QByteArray &content);
// Whether `id` is of the form BuildContentUniqueId gives.
bool IsContentUniqueId(const QString &id);
// The 25 zeros: the id of a message whose fields name none.
QString EmptyUniqueId();
// The id followed by "!", as file names carry it.
QString BuildUniqueIdFile(TDateTime date, const QString &messageID, const QString &fromAddress);
// An id rebuilt from a local date (converted to GMT with the bias in force now), a sender text
// whose CRC-32 text is taken as it is, and a ready Message-ID field.
QString BuildUniqueIdParts(TDateTime localDate, const QString &crcId, const QString &from);
// The first 9 characters, the next 8 and the last 8.
void DecomposeUniqueId(const QString &id, QString &dateTimePart, QString &fromPart, QString &messageIdPart);
// Whether an id carries a Message-ID field (its last 8 characters are not "00000000"). Ids
// without one collide for distinct messages of one sender in one second, so they never make a
// message a duplicate, nor name one file for sure.
bool HasMessageIdPart(const QString &id);
// True for equal texts; otherwise only when the last 8 characters of either are "00000000" and
// both agree on everything before those 8 (cut at the length of `a`).
bool CompareUniqueIds(const QString &a, const QString &b);
// True when CompareUniqueIds(id, line) holds for a line of `list`. Reads the whole list: for
// many look-ups in one list, build a TLumUniqueIdSet once.
bool SearchUniqueIdInList(const QString &id, const QStringList &list);

// Unique ids for many look-ups by the rule of CompareUniqueIds, each in constant time. Look-ups
// fill an inner table, so even a const set serves one thread at a time.
class TLumUniqueIdSet
{
public:
    TLumUniqueIdSet() = default;
    explicit TLumUniqueIdSet(const QStringList &ids);

    void Add(const QString &id);
    void Clear();
    // Distinct ids held.
    qsizetype Count() const { return m_ids.size(); }
    // True when CompareUniqueIds(id, entry) holds for an entry.
    bool Contains(const QString &id) const;

private:
    // The first characters of the ids, all of them and those of ids without a Message-ID field.
    struct TPrefixes
    {
        QSet<QString> all;
        QSet<QString> wildcard;
    };
    static void AddPrefix(TPrefixes &prefixes, qsizetype length, const QString &id);
    const TPrefixes &PrefixesOfLength(qsizetype length) const;

    QSet<QString> m_ids;
    // By the length of the prefix; filled on demand.
    mutable QHash<qsizetype, TPrefixes> m_prefixes;
};

// The same look-up in a set.
bool SearchUniqueIdInList(const QString &id, const TLumUniqueIdSet &set);

// The 16-bit day field of a GMT date.
quint16 ShrinkEmailDate(TDateTime date);
// 1970-01-01 plus `days`; 0 gives 9999-01-01.
TDateTime ExpandEmailDate(quint16 days);
// The first 9 characters of an id for that GMT date.
QString MessageDateTimeToHexString(TDateTime date);
// The GMT date-time the first 9 characters of `id` stand for. Throws EConvertError when they
// are not hexadecimal.
TDateTime UidStringToMessageDateTime(const QString &id);

// ---- Date texts (of the date given, no zone shift)

// "YYYYMMDD"; empty outside years 1 to 9999.
QString MessageDateToString(TDateTime date);
// "HHNNSS".
QString MessageTimeToString(TDateTime date);
// "YYYYMMDD" + sep + "HHNNSS".
QString MessageDateTimeToString(TDateTime date, const QString &sep);
// Reads "YYYYMMDD-HHNNSS" or "YYYYMMDDHHNNSS"; 0 for any other text and for fields that give no
// valid date or time (file names from outside must not stop a folder scan).
TDateTime StringToMessageDateTime(const QString &s);

// ---- Ids in file names

// The first 25 upper-case hex digits followed by "!" in the name; otherwise an id rebuilt from a
// "[YYYYMMDD-HHNNSS][from]...CRCCRCCR" name (local date, sender, the 8 digits after the last
// bracket). False, with `uniqueId` empty, when the name holds neither (or a date that is not
// valid).
bool IsUniqueIdInFilename(const QString &fileName, QString &uniqueId);
bool IsUniqueIdInFilename(const QString &fileName);
// True only for the exact id of a "!" mark. Otherwise `uniqueId` is the one rebuilt from a dated
// name, or empty: that one never equals the message's own id, since the name's CRC is of the
// Message-ID with its angle brackets and its sender is cleaned for the file system.
bool HasUniqueIdMark(const QString &fileName, QString &uniqueId);

// Reads a name made by BuildDefaultEmailFileName in one of the "[date][from]" formats: local
// submit date, sender, recipient (empty when absent), the attachment mark "[+]", the subject
// without extension and, for the formats with a CRC, the id rebuilt from the name. False, with
// the outputs untouched, when the name is not of that form or its date is not valid;
// `uniqueId` is set only for the formats with a CRC.
bool ParseEmailFilename(const QString &fileName, QString &fromAddress, QString &toAddress, QString &subject,
                        QString &uniqueId, bool &hasAttachments, TDateTime &submitDate);

// ---- Building names

// The subject shortened so that prefix, subject and suffix fit the limit: `maxLength` when above
// 0, else `defaultLength` when above 0, else 260 characters; empty when prefix and suffix alone
// reach it. The three together are also kept within MaxFilenameBytes bytes of UTF-8, and a
// character is never split. Only the subject is returned, trimmed when it was cut.
QString TrimSubject(const QString &prefix, const QString &subject, const QString &suffix, int defaultLength,
                    int maxLength);

// A file name (no folder) in a predefined format. `date` is the local submit date, `toAddress`
// the first To address, `messageID` as the headers hold it. Empty for fnfUserDefined and
// fnfUnknown.
QString BuildDefaultEmailFileName(const QString &fromDomain, const QString &fromAddress,
                                  const QString &toAddress, const QString &subject, const QString &messageID,
                                  const QString &sourceFilename, TDateTime date, bool hasAttachments,
                                  TSFFileNameFormat format, TFileFormat fileFormat, int maxLength);

// A file name (no folder) from a list of parts: `parts` holds two-digit ordinals of
// TSFFilenamePart (an odd last digit is ignored; a number outside the enumeration adds nothing;
// a pair that is not a number throws EConvertError). A two-character `separator` is an opening
// character and a joiner, any other the joiner. Parts before the subject get the opening
// character, the subject gets nothing, the last part no joiner; an empty part adds nothing.
// `counter` above 0 is appended after the joiner; then the extension. Dates are local.
QString BuildUserDefinedEmailFileName(const QString &fromName, const QString &fromAddress,
                                      const QString &fromDomain, const QString &toAddress,
                                      const QString &recipientDomain, const QString &subject,
                                      const QString &messageID, const QString &sourceFilename,
                                      const QString &parts, TDateTime submitDate, TDateTime deliveryDate,
                                      bool hasAttachments, const QString &separator, TFileFormat fileFormat,
                                      int counter, const QString &var1, const QString &var2,
                                      const QString &var3, const QString &attachmentSign, int maxLength);

// ---- Sub-folders of a target folder

// The folder levels that the sub-folder settings of a target put a message's file in, below its
// target folder, from the top. Every name is made safe for one path component (SafeNameComponent).
struct TLumSubFolderLevels
{
    enum class TSenderLevel
    {
        Address,
        Domain,
        // "domain@id [CRC]": the domain, the address part before "@" and the CRC-32 text of the
        // address.
        HashedAddress
    };

    // The same for every message: Variable1 (when FolderStructureUseVariable1 and it is not
    // empty), the computer's name and the user's name in lower case (when asked for).
    QStringList Leading;
    // Then "yyyy-MM" of the local submit date.
    bool YearMonth = false;
    // Then the source folder's path (sfsLikeEmailSourceFolders).
    QStringList SourceFolders;
    // Then the sender's levels (the structures by sender).
    QList<TSenderLevel> Sender;

    // The names of the levels for one message, empty ones left out.
    QStringList Names(const TLumEmailAddress &from, TDateTime localSubmit) const;
};

// The levels of `options`: none for sfsDontCreateSubFolders. `sourceFolderPath` is the path of
// the folder the message comes from ("/" or "\" between names).
TLumSubFolderLevels SubFolderLevels(const TLumSingleFilesOptions &options, const QString &sourceFolderPath);

} // namespace Lum
