/*
 * Settles which source the program opens and carries its settings between a definition file and a
 * source object. A command line becomes a run mode with at most one text beside it. A source kind
 * becomes a file path that serves loading and saving alike: NewEmailSource builds the object
 * through the factory and lets AssignSourceDefinition overlay the stored settings, and
 * SaveEmailSource writes to the same path, where the next NewEmailSource for that kind finds them.
 */
#include "uQuarnelStart.h"

#include "LumUserFolders.h"
#include "uLumActionBase.h"
#include "uLumErrors.h"
#include "uLumPersistent.h"
#include "uLumRegFolders.h"
#include "uLumSourceBase.h"
#include "uLumValidEmailFormat.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Reads only the kind of a saved action; every other entry is skipped.
class TKindProbe : public TLumPersistent
{
public:
    TSourceTargetItem ItemType = TSourceTargetItem::stiOther;

    void DefineProperties(TLumPropertyList &props) override { props.Enum(u"ItemType"_s, ItemType); }
};

} // namespace

TQuarnelCommandLine ParseQuarnelCommandLine(const QStringList &arguments)
{
    TQuarnelCommandLine line;
    if (arguments.isEmpty())
        return line;
    const QString first = arguments.first();
    if (first == u"--help"_s || first == u"-h"_s || first == u"-?"_s) {
        line.Mode = TQuarnelRunMode::rmUsage;
        return line;
    }
    if (first.startsWith(u"/src:"_s)) {
        // Five is the length of "/src:", so "/src:a.xml" gives "a.xml"; a bare "/src:" gives an
        // empty name and still opens the main window.
        line.SourceDefinition = first.mid(5);
        return line;
    }
    line.Mode = TQuarnelRunMode::rmReadWindows;
    line.FirstArgument = first;
    return line;
}

QString QuarnelUsage()
{
    return u"Usage: quarnel [/src:SOURCE-DEFINITION-FILE | MESSAGE-FILE]"_s;
}

QString ReadMessageFileName(const QString &argument)
{
    const qsizetype open = argument.indexOf(u'"');
    if (open < 0)
        return argument;
    // Searching for quote and comma together lets a comma inside the name survive:
    // "a,b.eml","c.eml" with its quotes gives a,b.eml.
    const qsizetype close = argument.indexOf(u"\","_s, open + 1);
    if (close >= 0)
        return argument.mid(open + 1, close - open - 1);
    // No quote followed by a comma: up to the last quote, or the rest when there is none.
    const qsizetype last = argument.lastIndexOf(u'"');
    // With a single quote in the argument, last equals open, and the text after that quote is
    // taken instead.
    if (last > open)
        return argument.mid(open + 1, last - open - 1);
    return argument.mid(open + 1);
}

bool IsReadableMessageFile(const QString &fileName)
{
    return QFileInfo(fileName).isFile() && ValidEmailSource(fileName);
}

bool IsQuarnelSourceKind(TSourceTargetItem kind)
{
    return GetItemActionRol(kind) == TActionRol::arSource && HasActionClass(kind);
}

TSourceTargetItem StartSourceKind(TSourceTargetItem saved)
{
    return IsQuarnelSourceKind(saved) ? saved : TSourceTargetItem::stiMailSrcSingleFiles;
}

QString SourceDefinitionFile(TSourceTargetItem kind)
{
    return GetApplicationFolder(QString::fromUtf16(kQuarnelProgramName), TApplicationFolderType::aftSources)
        + GetSourceTargetItemName(kind);
}

bool ReadSourceDefinitionKind(const QString &fileName, TSourceTargetItem &kind)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stream = DecodeActionText(file.readAll());
    TKindProbe probe;
    try {
        TLumReader reader(stream);
        ReadPersistent(reader, probe);
    } catch (const std::exception &) {
        return false;
    }
    if (!IsQuarnelSourceKind(probe.ItemType))
        return false;
    // Written after all checks have passed, so a caller's value is unchanged when the result is
    // false.
    kind = probe.ItemType;
    return true;
}

std::unique_ptr<TLumSourceMailBase> NewEmailSource(TSourceTargetItem kind, TLumGlobalOptions *options)
{
    std::unique_ptr<TLumActionBase> action = CreateNewAction(kind);
    // Both pointers refer to one object until the release below. When the cast fails, source is
    // null and action still owns the object, so the throw frees it.
    std::unique_ptr<TLumSourceMailBase> source(dynamic_cast<TLumSourceMailBase *>(action.get()));
    if (!source)
        throw EAssertionFailed(u"uQuarnelStart"_s, __LINE__,
                               u"Not a mail source: "_s + SourceTargetItemToString(kind));
    action.release();
    const QString definition = SourceDefinitionFile(kind);
    // A definition that cannot be read leaves the defaults.
    if (QFile::exists(definition))
        AssignSourceDefinition(*source, definition);
    // These assignments follow the load so that they win over whatever the definition file
    // contained.
    source->Name = GetSourceTargetItemName(kind) + u'1';
    source->GlobalOptions = options;
    source->SourceOptions.Globaloptions = options;
    if (kind == TSourceTargetItem::stiMailSrcSingleFiles) {
        source->SourceOptions.Folder = LumPlatform::HomeFolder();
        source->SourceOptions.CanConnect = true;
    }
    return source;
}

bool AssignSourceDefinition(TLumSourceMailBase &source, const QString &fileName)
{
    auto loaded = CreateNewAction(source.ItemType);
    // The source is still untouched here, so a file of another kind leaves its settings as they
    // were.
    if (!loaded->LoadFromFile(fileName) || loaded->ItemType != source.ItemType)
        return false;
    loaded->ClearChildren();
    // Kept across Assign, so the source ends with the options it had before, whatever Assign
    // copies from the loaded action.
    TLumGlobalOptions *options = source.GlobalOptions;
    source.Assign(*loaded);
    source.GlobalOptions = options;
    source.SourceOptions.Globaloptions = options;
    return true;
}

void SaveEmailSource(TLumSourceMailBase &source, const QStringList &addressHistory,
                     const QStringList &bookmarks)
{
    // This changes the caller's own object: after saving, it too has no children and holds the
    // given lists.
    source.ClearChildren();
    source.SourceFolders.RecentPaths.clear();
    if (source.ItemType != TSourceTargetItem::stiMailSrcSingleFiles)
        source.SourceFolders.RecentPaths = addressHistory;
    source.SourceFolders.Bookmarks = bookmarks;
    source.SaveToFile(SourceDefinitionFile(source.ItemType));
}

} // namespace Lum
