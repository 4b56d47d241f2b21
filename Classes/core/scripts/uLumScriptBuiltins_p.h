#pragma once

// The routines and named values every script sees, in both dialects: the string, number, date,
// conversion and file-name routines scripts commonly use, and the hashes, date texts, file-name
// cleaning and regular expression of the engine. None of them reaches a file, a process, the
// registry, the network or a printer.

#include "uLumScriptValue.h"

#include <QString>

namespace Lum::ScriptRuntime {
class TRun;
}

namespace Lum::ScriptBuiltins {

// `args` holds `count` values, already evaluated; a routine with variable arguments (Delete,
// Insert, Inc, Dec, DecodeDate) changes them in `args` and the runner stores them back. Raising
// EScriptValueError (or any ELumError) fails the script at the call.
using TFunction = TLumScriptValue (*)(TLumScriptValue *args, int count);

struct TBuiltin
{
    const char16_t *name; // lower case
    qint8 minArgs;
    qint8 maxArgs;
    // Bit i set: the routine changes args[i].
    quint8 refArgs;
    TFunction function;
};

// The routine's index, or -1.
int Find(const QString &lowerName);
const TBuiltin &At(int index);
inline constexpr int kMaxArguments = 6;

// Raises EScriptValueError when a text of `length` characters would be beyond the script's limit.
void CheckLength(qint64 length);
// Groups the digits of an integer text by thousands with ",".
QString Thousands(const QString &digits);

// Pascal's Format: the text of `format` with each %[index:][-][width][.precision]type replaced by
// an item of `args`; raises EScriptValueError for a specifier it cannot fill.
QString FormatText(const QString &format, const TLumScriptValue::TArray &args);

// Named values (True, False, vbCrLf, rfReplaceAll...); false when `lowerName` is none.
bool FindConstant(const QString &lowerName, TLumScriptValue &value);

} // namespace Lum::ScriptBuiltins
