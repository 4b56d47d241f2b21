/*
 * Reads and rewrites INI-style settings files through an in-memory list of lines, and supplies the
 * delimited-list and GUID helpers used beside them. Each Ini function builds its own TProfileFile,
 * so the file is loaded afresh per call and no state is kept in between. Reading turns lines into
 * a hash keyed by case-folded names, while writing edits the lines and must end with Save to reach
 * the disk. A failed load is remembered instead of thrown: readers then behave as if the file were
 * empty, but Save refuses to overwrite it.
 */
#include "uLumSubsLists.h"

#include "uLumErrors.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Compares the code value, so NUL, tab and CR count as blanks while the no-break space (U+00A0)
// does not; QChar::isSpace would judge NUL and U+00A0 the other way.
bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

// Blanks here are the space and every control character, as the settings texts were always trimmed.
QString TrimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

void SplitTrimmed(const QString &text, QChar separator, QStringList &list)
{
    list.clear();
    // The pieces below are views into this string, so it must outlive the loop that copies them.
    const QString trimmed = TrimBlanks(text);
    const QList<QStringView> pieces = QStringView(trimmed).split(separator);
    for (const QStringView piece : pieces)
        list.append(TrimBlanks(piece));
}

// A corrupt or hand-edited "Count" must not make a reader allocate without end; no list the
// engine saves comes near this.
constexpr int kMaxListItems = 1000000;

// Hexadecimal goes through an unsigned parse and a cast, so "$FFFFFFFF" gives -1, while decimal
// must fit a signed int: "4294967295" gives no value.
std::optional<int> ParseInteger(const QString &text)
{
    bool ok = false;
    int value = 0;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        value = static_cast<int>(text.mid(2).toUInt(&ok, 16));
    else if (text.size() > 1 && text[0] == u'$')
        value = static_cast<int>(text.mid(1).toUInt(&ok, 16));
    else
        value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The section name of a "[Name]" line.
std::optional<QString> SectionOf(const QString &line)
{
    const QString trimmed = TrimBlanks(line);
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    // Text after the bracket is ignored, and a line without one uses its whole rest as the name:
    // "[ Main ] x" and "[Main" both give "Main".
    qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        close = trimmed.size();
    return TrimBlanks(QStringView(trimmed).mid(1, close - 1));
}

struct TKeyValue
{
    QString key;
    QString value;
};

// Splits at the first "=", so "a=b=c" has the key "a" and the value "b=c". Lines without "=", with
// an empty key or starting with ";" are no entries.
std::optional<TKeyValue> KeyValueOf(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    TKeyValue kv{TrimBlanks(QStringView(line).left(eq)), TrimBlanks(QStringView(line).mid(eq + 1))};
    if (kv.key.isEmpty() || kv.key.startsWith(u';'))
        return std::nullopt;
    const QString &v = kv.value;
    // Takes off one matching pair and leaves the blanks inside it, which is how ValueForFile
    // carries outer blanks through a file. The length test keeps a lone quote character as a
    // value.
    if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0])
        kv.value = v.mid(1, v.size() - 2);
    return kv;
}

// Written so that the reader gives back exactly `value`: a line break cannot live in a profile
// line, and blanks at either end or enclosing quotes would be taken off on reading.
QString ValueForFile(QString value)
{
    // The pair goes first; otherwise a CR LF would turn into two spaces instead of one.
    value.replace(u"\r\n"_s, u" "_s);
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    // The empty test comes first because front() and back() need a character. A value such as 'x'
    // gets double quotes around it, and the reader takes off just those.
    const bool needsQuotes = !value.isEmpty()
        && (IsBlank(value.front()) || IsBlank(value.back())
            || (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]));
    return needsQuotes ? u'"' + value + u'"' : value;
}

// The file as lines without their endings. Comments, blank lines and unrecognised text stay in the
// list, so they survive a rewrite unless their section is erased.
class TProfileFile
{
public:
    explicit TProfileFile(const QString &fileName)
        : m_fileName(fileName)
    {
        QFile file(fileName);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            m_readError = file.errorString();
            return;
        }
        const QString text = Decode(file.readAll());
        // One CR LF anywhere is enough for Save to end every line that way, so a file with mixed
        // endings becomes uniform.
        m_crlf = text.contains(u"\r\n"_s);
        m_lines = text.split(u'\n');
        // A text ending in a line break splits into one extra empty piece: "a\nb\n" gives "a", "b"
        // and "". Kept, it would add an empty line to the file on every Save.
        if (!m_lines.isEmpty() && m_lines.back().isEmpty())
            m_lines.removeLast();
        for (QString &line : m_lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
        }
    }

    // The values of the first section called `section`, keyed by case-folded name, the first of
    // duplicate keys winning; nothing when there is no such section.
    std::optional<QHash<QString, QString>> Section(const QString &section) const
    {
        // Doubles as the inside-the-section flag, and lets the caller tell a missing section from
        // one without entries.
        std::optional<QHash<QString, QString>> values;
        for (const QString &line : m_lines) {
            if (const auto name = SectionOf(line)) {
                if (values)
                    break;
                if (name->compare(section, Qt::CaseInsensitive) == 0)
                    values.emplace();
            } else if (values) {
                if (const auto kv = KeyValueOf(line)) {
                    const QString folded = kv->key.toCaseFolded();
                    if (!values->contains(folded))
                        values->insert(folded, kv->value);
                }
            }
        }
        return values;
    }

    std::optional<QString> Value(const QString &section, const QString &key) const
    {
        const auto values = Section(section);
        if (!values)
            return std::nullopt;
        const auto it = values->constFind(key.toCaseFolded());
        if (it == values->cend())
            return std::nullopt;
        return *it;
    }

    // Every section of that name goes, so that a later duplicate cannot surface on reading.
    void EraseSection(const QString &section)
    {
        QStringList kept;
        bool inErased = false;
        // The flag changes only at header lines, so lines above the first header are kept, and
        // comments inside an erased section go with it.
        for (const QString &line : std::as_const(m_lines)) {
            if (const auto name = SectionOf(line))
                inErased = name->compare(section, Qt::CaseInsensitive) == 0;
            if (!inErased)
                kept.append(line);
        }
        m_lines = kept;
    }

    // Replaces the first such key of the first such section, or adds it at the section's end
    // (after its last non-blank line), or adds the section at the file's end.
    void SetValue(const QString &section, const QString &key, const QString &value)
    {
        const QString line = key + u'=' + ValueForFile(value);
        // Stays -1 while the section is not found, then marks the spot after its last non-blank
        // line. For "[A]", "x=1", "", "[B]" it goes from 1 to 2, so a new key of A lands above the
        // blank line.
        qsizetype insertAt = -1;
        bool inSection = false;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (const auto name = SectionOf(m_lines[i])) {
                if (inSection)
                    break;
                inSection = name->compare(section, Qt::CaseInsensitive) == 0;
                if (inSection)
                    insertAt = i + 1;
            } else if (inSection) {
                if (const auto kv = KeyValueOf(m_lines[i]); kv && kv->key.compare(key, Qt::CaseInsensitive) == 0) {
                    m_lines[i] = line;
                    return;
                }
                if (!m_lines[i].trimmed().isEmpty())
                    insertAt = i + 1;
            }
        }
        if (insertAt < 0) {
            m_lines.append(u'[' + section + u']');
            m_lines.append(line);
        } else {
            m_lines.insert(insertAt, line);
        }
    }

    // Does not look for an existing section. IniSaveList erases first, because readers stop at the
    // first section of a name and would miss this one.
    void AppendSection(const QString &section, const QList<TKeyValue> &entries)
    {
        m_lines.append(u'[' + section + u']');
        for (const TKeyValue &kv : entries)
            m_lines.append(kv.key + u'=' + ValueForFile(kv.value));
    }

    void Save() const
    {
        // Rewriting a file we could not read would drop every other section.
        if (!m_readError.isEmpty())
            throw EFileError(u"Cannot read the file \"%1\": %2"_s.arg(m_fileName, m_readError));
        const QString eol = m_crlf ? u"\r\n"_s : u"\n"_s;
        QString text;
        for (const QString &line : m_lines)
            text += line + eol;
        // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed
        // write leaves the old file as it was.
        QSaveFile file(m_fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw EFileError(u"Cannot write the file \"%1\": %2"_s.arg(m_fileName, file.errorString()));
    }

private:
    static QString Decode(const QByteArray &bytes)
    {
        if (bytes.startsWith("\xFF\xFE"))
            return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
        if (bytes.startsWith("\xFE\xFF"))
            return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
        const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(body);
        // An 8-bit file: every byte stays a character, so rewriting it loses nothing.
        if (utf8.hasError())
            text = QString::fromLatin1(body);
        return text;
    }

    QString m_fileName;
    QStringList m_lines;
    QString m_readError;
    bool m_crlf = false;
};

} // namespace

QString ListToStrDotComma(const QStringList &List)
{
    return List.join(u"; "_s);
}

void DotCommaToStrList(const QString &Text, QStringList &List)
{
    SplitTrimmed(Text, u';', List);
}

void CommaToStrList(const QString &Text, QStringList &List)
{
    SplitTrimmed(Text, u',', List);
}

void IniSaveList(const QString &FileName, const QString &Section, const QStringList &List)
{
    TProfileFile file(FileName);
    // Removing the section first gets rid of leftover items when the new list is shorter. The
    // section is then appended, so it moves to the end of the file.
    file.EraseSection(Section);
    QList<TKeyValue> entries;
    entries.reserve(List.size() + 1);
    entries.append({u"Count"_s, QString::number(List.size())});
    for (qsizetype i = 0; i < List.size(); ++i)
        entries.append({QString::number(i), List[i]});
    file.AppendSection(Section, entries);
    file.Save();
}

void IniReadList(const QString &FileName, const QString &Section, QStringList &List)
{
    List.clear();
    const auto values = TProfileFile(FileName).Section(Section);
    if (!values)
        return;
    const auto count = ParseInteger(values->value(u"count"_s));
    // Only the upper end needs a limit: a negative Count makes the loop run zero times, and a
    // missing or unreadable one counts as 0.
    const int n = count ? std::min(*count, kMaxListItems) : 0;
    for (int i = 0; i < n; ++i)
        List.append(values->value(QString::number(i)));
}

int IniReadIntegerDef(const QString &FileName, const QString &Section, const QString &Key, int Default)
{
    const auto text = TProfileFile(FileName).Value(Section, Key);
    if (!text)
        return Default;
    return ParseInteger(*text).value_or(Default);
}

QString IniReadStringDef(const QString &FileName, const QString &Section, const QString &Key,
                         const QString &Default)
{
    return TProfileFile(FileName).Value(Section, Key).value_or(Default);
}

void IniWriteString(const QString &FileName, const QString &Section, const QString &Key, const QString &Value)
{
    TProfileFile file(FileName);
    file.SetValue(Section, Key, Value);
    file.Save();
}

QUuid TGuidEx::NewGuid()
{
    return QUuid::createUuid();
}

QUuid TGuidEx::EmptyGuid()
{
    return QUuid();
}

bool TGuidEx::IsEmptyGuid(const QUuid &Guid)
{
    return Guid.isNull();
}

QString TGuidEx::ToString(const QUuid &Guid)
{
    return Guid.toString(QUuid::WithBraces).toUpper();
}

QString TGuidEx::ToQuotedString(const QUuid &Guid)
{
    return u'\'' + ToString(Guid) + u'\'';
}

QUuid TGuidEx::FromString(const QString &Value)
{
    // QUuid alone would also take the form without braces; only the braced one is valid here.
    bool valid = Value.size() == 38 && Value.front() == u'{' && Value.back() == u'}';
    // Positions 0 and 37 hold the braces and 9, 14, 19 and 24 the hyphens of the 8-4-4-4-12
    // layout. With valid in the condition, a text of another length is not indexed.
    for (qsizetype i = 1; valid && i < 37; ++i) {
        const QChar c = Value[i];
        if (i == 9 || i == 14 || i == 19 || i == 24)
            valid = c == u'-';
        else
            valid = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    if (!valid)
        throw EConvertError(u"'%1' is not a valid GUID value"_s.arg(Value));
    return QUuid::fromString(Value);
}

bool TGuidEx::EqualGuids(const QUuid &Guid1, const QUuid &Guid2)
{
    return Guid1 == Guid2;
}

QString NewGuidString()
{
    return GuidRemoveBraces(TGuidEx::ToString(TGuidEx::NewGuid()));
}

QString GuidRemoveBraces(const QString &Text)
{
    if (Text.size() >= 2 && Text.front() == u'{' && Text.back() == u'}')
        return Text.mid(1, Text.size() - 2);
    return Text;
}

} // namespace Lum
