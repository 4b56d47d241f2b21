#include "uLumErrors.h"

using namespace Qt::StringLiterals;

namespace Lum {

ELumError::ELumError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{}

ELumError::~ELumError() = default;

EAssertionFailed::EAssertionFailed(QString unit, int line, const QString &detail)
    : ELumError(detail.isEmpty() ? u"Assertion failure (%1, line %2)"_s.arg(unit).arg(line)
                                 : u"Assertion failure (%1, line %2): %3"_s.arg(unit).arg(line).arg(detail))
    , m_unit(std::move(unit))
    , m_line(line)
{}

void LumAssertFailed(const char *file, int line)
{
    // The compiler gives the path the unit was built from; the user is shown its name alone.
    const QString path = QString::fromUtf8(file);
    throw EAssertionFailed(path.mid(qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1), line);
}

QString ExceptionText(const std::exception &e)
{
    const auto *lum = dynamic_cast<const ELumError *>(&e);
    return lum ? lum->Message() : QString::fromUtf8(e.what());
}

} // namespace Lum
