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

// `args` holds `count` values, already evaluated; a routine with a variable argument (Delete,
// Insert, Inc, Dec) changes args[refArg] and the runner stores it back. Raising
// EScriptValueError (or any ELumError) fails the script at the call.
using TFunction = TLumScriptValue (*)(TLumScriptValue *args, int count);

struct TBuiltin
{
    const char16_t *name; // lower case
    qint8 minArgs;
    qint8 maxArgs;
    // The argument the routine changes, or -1.
    qint8 refArg;
    TFunction function;
};

// The routine's index, or -1.
int Find(const QString &lowerName);
const TBuiltin &At(int index);
inline constexpr int kMaxArguments = 6;

// Named values (True, False, vbCrLf, rfReplaceAll...); false when `lowerName` is none.
bool FindConstant(const QString &lowerName, TLumScriptValue &value);

} // namespace Lum::ScriptBuiltins
