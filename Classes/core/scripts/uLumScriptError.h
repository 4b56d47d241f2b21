#pragma once

// The error of a script that does not compile or fails while running. Its message starts with
// the place ("Line 3, column 7: ...") so that the editor and the job log can show it as it is.

#include "uLumErrors.h"

#include <QString>

namespace Lum {

class EScriptError : public ELumError
{
public:
    enum class TKind { Compile, Run, StepBudget, Recursion };

    // `line` and `column` count from 1; `text` says what went wrong, without the place.
    EScriptError(TKind kind, int line, int column, const QString &text);

    TKind Kind() const { return m_kind; }
    int Line() const { return m_line; }
    int Column() const { return m_column; }
    const QString &Text() const { return m_text; }

private:
    TKind m_kind;
    int m_line;
    int m_column;
    QString m_text;
};

} // namespace Lum
