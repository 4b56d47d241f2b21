#pragma once

// The one exception family of the engine. Public operations turn these into results or error
// records where their contract says so; inside, failures travel as exceptions.

#include <QByteArray>
#include <QString>

#include <exception>

namespace Lum {

class ELumError : public std::exception
{
public:
    explicit ELumError(QString message);
    ~ELumError() override;

    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The text of any exception for an error record: an ELumError's message, else what() as UTF-8.
QString ExceptionText(const std::exception &e);

// A byte stream that does not hold what its reader expects (truncated, corrupted, too deep).
class EReadError : public ELumError
{
public:
    using ELumError::ELumError;
};

// A text that does not convert to the value asked for (a GUID, a hexadecimal pair, a date).
class EConvertError : public ELumError
{
public:
    using ELumError::ELumError;
};

// A file or folder operation that failed; the message carries the system's reason.
class EFileError : public ELumError
{
public:
    using ELumError::ELumError;
};

// A broken internal rule. Carries the unit's name and line so that reports point at the place; never
// the path it was built from, which is no business of the user.
class EAssertionFailed : public ELumError
{
public:
    // `detail` says what broke, for the user; it follows the unit and line in the message.
    EAssertionFailed(QString unit, int line, const QString &detail = QString());

    const QString &Unit() const noexcept { return m_unit; }
    int Line() const noexcept { return m_line; }

private:
    QString m_unit;
    int m_line;
};

[[noreturn]] void LumAssertFailed(const char *file, int line);

} // namespace Lum

// Invariant check that reports the file's name (without its folders) and line of the failed rule.
#define LUM_ASSERT(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::Lum::LumAssertFailed(__FILE__, __LINE__);                                                      \
    } while (false)
