#pragma once

// Header values on their way in and out of a message: RFC 2047 encoded-words decoded (any
// character set GMime knows), and header fields written as folded lines with our own "Q"
// encoder in UTF-8. Whatever the value holds, CR and LF never start a new header line.

#include <QString>
#include <QStringList>

namespace Lum {

// The unfolded value with every encoded-word decoded to text (RFC 2047, "Q" and "B", any
// character set GMime's converters know; an unknown set is read as Latin-1). Text outside
// encoded-words is returned as it is.
QString DecodeHeaderWords(const QString &value);

// The value as one header line may carry it: every run of CR and LF characters becomes one
// blank and NUL characters are dropped.
QString HeaderLineSafe(const QString &value);

// One header field written as lines of at most LineWidth characters where blanks allow it
// (RFC 5322 folding: each further line starts with one blank). A single word longer than the
// width is never cut. Every value passes through HeaderLineSafe first.
class TLumHeaderFolder
{
public:
    static constexpr int LineWidth = 76;

    // `field` is the name without the colon ("Subject").
    explicit TLumHeaderFolder(const QString &field);

    // Words separated by blanks, written as they are.
    void AddPlain(const QString &text);
    // Unstructured text (RFC 2047 section 5.1): the words from the first to the last that need
    // encoding (a character below 32 or above 126, or "=?") become "Q" encoded-words in UTF-8;
    // text that needs none is written as it is.
    void AddText(const QString &text);
    // A display name: as "Q" encoded-words with the phrase rules of RFC 2047 section 5.3 when
    // it holds any character below 32 or above 126, otherwise in double quotes with a
    // backslash before each backslash and double quote.
    void AddPhrase(const QString &name);
    // One word that is never broken, separated from what comes before by one blank.
    void AddWord(const QString &word);

    // "Field: value" and its continuation lines; "Field: " when nothing was added.
    QStringList Lines() const;

    // An existing header line (name, colon and value) folded at its blanks; never re-encoded.
    static QStringList FoldLine(const QString &line);

private:
    void AddEncoded(const QString &text);

    QStringList m_lines;
    QString m_current;
    bool m_hasValue = false;
};

// The phrase form of `name` as TLumHeaderFolder::AddPhrase writes it, on one line.
QString EncodeHeaderPhrase(const QString &name);

} // namespace Lum
