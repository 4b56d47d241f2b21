#pragma once

// What Quarnel decides at start and when its source changes, apart from any window: how the
// command line is read, which source kind it opens on, and where a source's definition lives.

#include "uLumTypes.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Lum {

class TLumGlobalOptions;
class TLumSourceMailBase;

inline constexpr char16_t kQuarnelProgramName[] = u"Quarnel";
inline constexpr char16_t kQuarnelMainFormClass[] = u"TfrmMainQuarnel";

enum class TQuarnelRunMode
{
    rmMainWindow, // no argument, or "/src:" with a definition file
    rmReadWindows, // the first argument names message files
    rmUsage // "--help", "-h" or "-?": one line of usage on stderr
};

struct TQuarnelCommandLine
{
    TQuarnelRunMode Mode = TQuarnelRunMode::rmMainWindow;
    // The definition file after "/src:", as given (it may not exist).
    QString SourceDefinition;
    // The first argument, when the program shows read windows.
    QString FirstArgument;
};

// Only the first argument counts; `arguments` excludes the program's own name.
TQuarnelCommandLine ParseQuarnelCommandLine(const QStringList &arguments);
QString QuarnelUsage();

// The file name inside an argument: with a double quote, the text between the first double quote
// and the next one that is followed by a comma, or the last double quote when none is; else the
// whole argument.
QString ReadMessageFileName(const QString &argument);

// An existing file that the message model reads (ValidEmailSource alone judges the name only).
bool IsReadableMessageFile(const QString &fileName);

// A kind Quarnel can open: a source kind the factory makes.
bool IsQuarnelSourceKind(TSourceTargetItem kind);
// The kind to open on from the saved setting: local files when none was saved or the saved one is
// no source Quarnel can open.
TSourceTargetItem StartSourceKind(TSourceTargetItem saved);

// The definition file of a kind in the program's "Sources" folder, named by the kind's key name.
QString SourceDefinitionFile(TSourceTargetItem kind);
// The kind stored in a definition file; false when the file is missing or holds no source Quarnel
// can open.
bool ReadSourceDefinitionKind(const QString &fileName, TSourceTargetItem &kind);

// A new source of the kind (named by its key name and "1") loaded from its definition file when
// there is one (a file that cannot be read leaves the defaults). Local files always start at the
// home folder with connecting allowed. Raises the factory's error for a kind without a class.
std::unique_ptr<TLumSourceMailBase> NewEmailSource(TSourceTargetItem kind, TLumGlobalOptions *options);
// The same kind loaded from another definition file, replacing the settings of `source`; false when
// the file cannot be read as a source of that kind.
bool AssignSourceDefinition(TLumSourceMailBase &source, const QString &fileName);
// Saves a source to its kind's definition file without children: its recent paths become
// `addressHistory` (emptied for local files, which keep none) and its bookmarks `bookmarks`.
// Raises EFileError when the file cannot be written.
void SaveEmailSource(TLumSourceMailBase &source, const QStringList &addressHistory,
                     const QStringList &bookmarks);

} // namespace Lum
