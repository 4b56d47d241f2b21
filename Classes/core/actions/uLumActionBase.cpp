/*
 * Builds, runs, saves and reloads a tree of action nodes, each owning its children and a log.
 * Children come from a registry that maps an item kind to a constructor; MakeChild calls it and
 * links the new node to its parent. Execute walks the children in order and hands callbacks and
 * run settings down one level at a time, while Abort sets a flag that those loops test. Saving
 * turns the tree into a property stream and then base64 text, and loading goes the opposite way.
 * Saved children that cannot be made are kept as raw bytes with their position, so the next save
 * puts them back among their siblings.
 */
#include "uLumActionBase.h"

#include "uLumRegFolders.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>

#include <mutex>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

Q_LOGGING_CATEGORY(lcActions, "lum.actions")

// The unit and lines that reports of these failures have always carried.
const QString kUnit = u"Classes\\uLumActionBase"_s;
// Both numbers are fixed values handed to the exceptions below. They do not follow the position of
// the throwing code, so moving that code must not change them.
constexpr int kNoClassLine = 304;
constexpr int kNilChildLine = 399;

// 48 lines of 57 input bytes: the encoder works in blocks of this size.
constexpr qsizetype kLineBytes = 57;
// Exactly 2736 bytes give 48 full lines with 47 breaks between them and one more after the last.
// 2793 bytes give 49 full lines and no break at the end, because 2793 is not a multiple of 2736.
constexpr qsizetype kBlockBytes = 2736;

// A reader that does not know "ChildActions" must still step over it: its value holds whole
// property lists, which the tags alone cannot skip.
void SkipChildActions(TLumReader &reader)
{
    // The steps from here on mirror what WriteChildActions writes and ReadChildActions reads: list
    // begin, count, then a kind name and a property list per child, list end. A change to that
    // layout has to be made in all three.
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    const qint32 count = reader.ReadInteger();
    if (count < 0)
        reader.Fail(u"Negative child count"_s);
    for (qint32 i = 0; i < count; ++i) {
        reader.ReadString();
        SkipPropertyList(reader);
    }
    reader.ReadListEnd();
}

// The constant exists for the side effect of its initialiser, which registers the skipper during
// static initialisation, before any load that starts after it.
[[maybe_unused]] const bool childActionsGrammar = [] {
    RegisterDefinedPropertySkipper(u"ChildActions"_s, SkipChildActions);
    return true;
}();

// ---- The factory's registry ----

struct TRegistry
{
    // Guards the map for lookups and registrations. It is not recursive, so no constructor may be
    // called while it is held.
    std::mutex lock;
    QHash<int, TLumActionConstructor> constructors;
};

// Made on first use: registrations run during static initialisation, in no fixed order.
TRegistry &Registry()
{
    static TRegistry registry;
    return registry;
}

// Returns a copy of the constructor, empty when the kind has none. The lock is released on return,
// so the caller runs the constructor unlocked and that constructor may use the factory itself.
TLumActionConstructor ConstructorOf(TSourceTargetItem kind)
{
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.constructors.value(Ord(kind));
}

// Gives messages something to show for a kind that has no name: its ordinal number.
QString KindText(TSourceTargetItem kind)
{
    const QString name = SourceTargetItemToString(kind);
    return name.isEmpty() ? QString::number(Ord(kind)) : name;
}

} // namespace

// ---- The node ----

TLumActionBase::TLumActionBase()
    : TempFolder(GetTempFolder())
    , AppDataFolder(GetCommonSettingsFolder())
    , m_log(std::make_unique<TLumActionLog>())
{}

TLumActionBase::~TLumActionBase() = default;

void TLumActionBase::DefineProperties(TLumPropertyList &props)
{
    props.String(u"Name"_s, Name);
    props.String(u"Caption"_s, Caption);
    props.String(u"Description"_s, Description);
    props.Boolean(u"Enabled"_s, Enabled);
    props.Enum(u"ItemType"_s, ItemType);
    props.Integer(u"Level"_s, Level);
    props.Defined(
        u"ChildActions"_s, [this] { return !m_children.empty() || !m_keptChildren.empty(); },
        [this](TLumWriter &w) { WriteChildActions(w); }, [this](TLumReader &r) { ReadChildActions(r); });
    // Children compare node by node: their saved bytes may differ while they are equal (secrets
    // are saved with a fresh nonce every time).
    props.DefinedEquality(this, [this](const void *other) {
        // The cast from void is valid only for a pointer that was registered as a TLumActionBase,
        // as this is above. A subclass pointer converted straight to void would not have to be the
        // same address.
        const auto *o = static_cast<const TLumActionBase *>(other);
        // Equal sizes are checked first, which makes indexing both lists in the loop valid. Kept
        // children have no node to compare, so they are equal only with the same position and
        // identical saved bytes.
        if (!o || o->m_children.size() != m_children.size() || o->m_keptChildren != m_keptChildren)
            return false;
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (!EqualPersistent(*m_children[i], *o->m_children[i]))
                return false;
        }
        return true;
    });
}

void TLumActionBase::Assign(const TLumActionBase &Source)
{
    // Without this test a node assigned to itself would rebuild its whole subtree and free the
    // nodes that callers may still point to.
    if (&Source == this)
        return;
    Caption = Source.Caption;
    Description = Source.Description;
    ItemType = Source.ItemType;
    Enabled = Source.Enabled;
    Name = Source.Name;
    TempFolder = Source.TempFolder;
    AppDataFolder = Source.AppDataFolder;

    // The copies are complete before the old children go: the source may be one of them or
    // inside one, and a kind that cannot be made leaves this node's children as they were.
    std::vector<std::unique_ptr<TLumActionBase>> copies;
    copies.reserve(Source.m_children.size());
    for (const std::unique_ptr<TLumActionBase> &child : Source.m_children) {
        // MakeChild links the copy to this node and picks its class by kind. The virtual Assign
        // then copies the fields and repeats the same steps for the next level down.
        std::unique_ptr<TLumActionBase> copy = MakeChild(child->ItemType);
        copy->Assign(*child);
        copies.push_back(std::move(copy));
    }
    // Copied into a local before anything is freed, because replacing m_children can destroy
    // Source itself. After that replacement Source must not be read. The positions stay valid,
    // since the copies have the same number and order as the originals.
    std::vector<TKeptChild> kept = Source.m_keptChildren;
    // The search result holds plain pointers into the subtree, so it is emptied before the nodes
    // are freed.
    m_searchResult.clear();
    m_children = std::move(copies);
    m_keptChildren = std::move(kept);
}

void TLumActionBase::SetLog(std::unique_ptr<TLumActionLog> log)
{
    // Log() dereferences the pointer without a test, so the node must hold a log at all times.
    // References obtained from Log() earlier end with the old log.
    LUM_ASSERT(log != nullptr);
    m_log = std::move(log);
}

// Makes and links a child but does not append it, so a caller can still drop it when a later step
// fails. A kind without a constructor raises ENoActionClass from the factory; a constructor that
// returns null is turned into an assertion failure here.
std::unique_ptr<TLumActionBase> TLumActionBase::MakeChild(TSourceTargetItem kind)
{
    std::unique_ptr<TLumActionBase> child = CreateNewAction(kind);
    if (!child)
        throw EAssertionFailed(kUnit, kNilChildLine);
    child->ParentControl = ParentControl;
    child->m_parent = this;
    child->ItemType = kind;
    child->TempFolder = TempFolder;
    return child;
}

int TLumActionBase::AddChild(TSourceTargetItem AItemType)
{
    // The child is made before the list is touched, so an exception leaves the children as they
    // were. In an empty node the new child gets index 0.
    m_children.push_back(MakeChild(AItemType));
    return ChildCount() - 1;
}

int TLumActionBase::AddChild(std::unique_ptr<TLumActionBase> Action)
{
    LUM_ASSERT(Action != nullptr);
    // The caller's ItemType is left alone here, unlike in MakeChild, because the node was not
    // chosen by kind.
    Action->ParentControl = ParentControl;
    Action->m_parent = this;
    Action->TempFolder = TempFolder;
    m_searchResult.clear();
    m_children.push_back(std::move(Action));
    return ChildCount() - 1;
}

TLumActionBase *TLumActionBase::GetChild(int Index) const
{
    // Valid indexes run from 0 to ChildCount() - 1. Kept children are not counted and cannot be
    // reached this way. The node stays the owner of what it returns.
    LUM_ASSERT(Index >= 0 && Index < ChildCount());
    return m_children[static_cast<std::size_t>(Index)].get();
}

void TLumActionBase::SetChild(int Index, std::unique_ptr<TLumActionBase> Action)
{
    LUM_ASSERT(Index >= 0 && Index < ChildCount());
    LUM_ASSERT(Action != nullptr);
    // Only the parent link is set here; ParentControl and TempFolder reach the new node when
    // Execute runs it. The number of children does not change, so the positions of kept children
    // stay right.
    Action->m_parent = this;
    m_searchResult.clear();
    m_children[static_cast<std::size_t>(Index)] = std::move(Action);
}

void TLumActionBase::ClearChildren()
{
    m_searchResult.clear();
    m_children.clear();
    m_keptChildren.clear();
}

namespace {

void CollectByClass(const TLumActionBase &node, const QString &className, std::vector<TLumActionBase *> &out)
{
    for (int i = 0; i < node.ChildCount(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        // Enabled decides only whether the child itself is listed. The recursion below is outside
        // the test, so an enabled match under a disabled node is still found.
        if (child->Enabled && child->InheritsFromName(className))
            out.push_back(child);
        CollectByClass(*child, className, out);
    }
}

void CollectParentsByKind(TLumActionBase &node, TSourceTargetItem kind, std::vector<TLumActionBase *> &out)
{
    for (int i = 0; i < node.ChildCount(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        // Collects the parent, not the match, and does not look at Enabled. If P has matching
        // children A and B, and A has a matching child of its own, the result is P, A, P. The node
        // the search starts from is listed too when a direct child matches.
        if (child->ItemType == kind)
            out.push_back(&node);
        CollectParentsByKind(*child, kind, out);
    }
}

} // namespace

const std::vector<TLumActionBase *> &TLumActionBase::SearchChildren(const QString &AClassName)
{
    // Both searches fill the same member, so a caller that needs two results at once must copy the
    // first one.
    m_searchResult.clear();
    CollectByClass(*this, AClassName, m_searchResult);
    return m_searchResult;
}

const std::vector<TLumActionBase *> &TLumActionBase::SearchChildren(TSourceTargetItem AItemType)
{
    m_searchResult.clear();
    CollectParentsByKind(*this, AItemType, m_searchResult);
    return m_searchResult;
}

// ---- Running ----

void TLumActionBase::Execute()
{
    // The abort flag is not reset here. A node that is still marked aborted reports its status and
    // clears its log but runs no child until SetAborted(false) is called.
    TriggerStatusEvent(Caption, u"Executing"_s);
    m_log->Clear();
    m_log->ActionName = Caption + u" - "_s + Name;
    m_log->ItemType = ItemType;

    // By index: a child's run may not change this list, but a stale iterator would be worse.
    for (std::size_t i = 0; i < m_children.size() && !Aborted(); ++i) {
        TLumActionBase &child = *m_children[i];
        if (!child.Enabled)
            continue;
        // Fired by this node, so the Sender is the parent while the name and kind are those of the
        // child about to run.
        TriggerActionEvent(child.Caption, child.ItemType);
        // Everything is handed down right before the child runs, so settings changed on this node
        // since the last run take effect. The child's own Execute does the same for the next
        // level.
        child.ParentControl = ParentControl;
        child.TempFolder = TempFolder;
        child.GlobalOptions = GlobalOptions;
        // OnFolderComplete stays with the node it was set on.
        child.OnAbort = OnAbort;
        child.OnAction = OnAction;
        child.OnComplete = OnComplete;
        child.OnFolder = OnFolder;
        child.OnImageDownload = OnImageDownload;
        child.OnProgress = OnProgress;
        child.OnStatus = OnStatus;
        child.Execute();
    }
}

void TLumActionBase::Abort()
{
    // The flag goes up before the subtree is visited, so a run loop of this node on another thread
    // can stop at its next test. Each child fires its own OnAbort first: a root with two children
    // that share its handler calls it three times, the root last.
    SetAborted(true);
    for (const std::unique_ptr<TLumActionBase> &child : m_children)
        child->Abort();
    TriggerAbortEvent();
}

void TLumActionBase::SetRunningStatus(TRunningStatus Status)
{
    // Stored before the event fires, so an OnStatus handler that asks for RunningStatus() gets the
    // new value.
    m_runningStatus = Status;
    QString text;
    QString description;
    switch (Status) {
    case TRunningStatus::rsIdle:
        text = u"Paused"_s;
        break;
    case TRunningStatus::rsInitializing:
        text = u"Initializing"_s;
        break;
    case TRunningStatus::rsInitialized:
        text = u"Initialized"_s;
        break;
    case TRunningStatus::rsProcessing:
        text = u"Processing"_s;
        break;
    case TRunningStatus::rsDownloadingImages:
        text = u"Downloading Images"_s;
        break;
    case TRunningStatus::reInitializingFolders:
        text = u"Initializing Folders"_s;
        break;
    case TRunningStatus::rsProcessingMessages:
        text = u"Processing Messages"_s;
        break;
    case TRunningStatus::rsAborted:
        text = u"Aborted"_s;
        break;
    case TRunningStatus::rsFinished:
        text = u"Finished"_s;
        break;
    // Shows the same text as rsFinished but adds the count from this node's log: with 12
    // processed, the description is "12 processed".
    case TRunningStatus::rsExtractCompleted:
        text = u"Finished"_s;
        description = u"%1 processed"_s.arg(m_log->Processed());
        break;
    // The status is already stored; leaving here keeps the last reported text on display.
    case TRunningStatus::rsMarquee:
        return;
    }
    TriggerStatusEvent(text, description);
}

void TLumActionBase::TriggerAbortEvent()
{
    // An unset callback is an empty std::function, and calling one throws std::bad_function_call.
    // The other Trigger methods test theirs for the same reason.
    if (OnAbort)
        OnAbort(this);
}

void TLumActionBase::TriggerActionEvent(const QString &ActionName, TSourceTargetItem ActionType)
{
    if (OnAction)
        OnAction(this, ActionName, ActionType);
}

void TLumActionBase::TriggerCompleteEvent()
{
    if (OnComplete)
        OnComplete(this);
}

void TLumActionBase::TriggerFolderEvent(const QString &FolderName, int Count)
{
    if (OnFolder)
        OnFolder(this, FolderName, Count);
}

void TLumActionBase::TriggerFolderCompleteEvent()
{
    if (OnFolderComplete)
        OnFolderComplete(this);
}

void TLumActionBase::TriggerImageDownloadEvent(int TotalDownloadsCount, int ProcessingCount)
{
    if (OnImageDownload)
        OnImageDownload(this, TotalDownloadsCount, ProcessingCount);
}

void TLumActionBase::TriggerProgressEvent(int Index, const QString &FolderName, const QString &Subject,
                                          TRunningStatus RunStatus)
{
    if (OnProgress)
        OnProgress(this, Index, FolderName, Subject, RunStatus);
}

void TLumActionBase::TriggerStatusEvent(const QString &Status, const QString &Description)
{
    if (OnStatus)
        OnStatus(this, Status, Description);
}

// ---- Saved forms ----

void TLumActionBase::WriteChildActions(TLumWriter &writer) const
{
    writer.WriteListBegin();
    // The count covers kept children as well, because the reader takes exactly this many entries
    // before it expects the end of the list.
    writer.WriteInteger(static_cast<qint64>(m_children.size() + m_keptChildren.size()));
    auto kept = m_keptChildren.cbegin();
    // The loop runs one step past the last child so that kept children at the end are written too.
    // With children A and B and a kept X whose Before is 1, step 0 writes A, step 1 writes X and
    // then B, and step 2 ends the loop.
    for (std::size_t i = 0; i <= m_children.size(); ++i) {
        // A kept child goes out before the child it preceded; at the end, all that are left.
        while (kept != m_keptChildren.cend() && (kept->Before <= i || i == m_children.size())) {
            writer.WriteRaw(kept->Saved);
            ++kept;
        }
        if (i == m_children.size())
            break;
        const TLumActionBase &child = *m_children[i];
        // The kind name stands in front of the property list because the reader must choose a
        // class before it can read any property.
        writer.WriteString(SourceTargetItemToString(child.ItemType));
        WritePersistent(writer, child);
    }
    writer.WriteListEnd();
}

QString TLumActionBase::DisplayName() const
{
    // The base properties are declared before ChildActions, so during a load the saved caption and
    // name are normally in place by the time a message about a child needs them.
    if (!Caption.isEmpty())
        return Caption;
    return Name.isEmpty() ? KindText(ItemType) : Name;
}

void TLumActionBase::ReadChildActions(TLumReader &reader)
{
    // The children join this node only when the whole entry has been read: if it breaks, the
    // property reader steps over the entry and no half of it remains.
    std::vector<std::unique_ptr<TLumActionBase>> children;
    std::vector<TKeptChild> kept;
    try {
        TLumNestingGuard guard(reader);
        reader.ReadListBegin();
        const qint32 count = reader.ReadInteger();
        if (count < 0)
            reader.Fail(u"Negative child count"_s);
        for (qint32 i = 0; i < count; ++i) {
            // Taken before the kind name is read, so that the bytes kept for a skipped child
            // include the name and can be written back as one complete entry.
            const qsizetype start = reader.Position();
            const QString kindName = reader.ReadString();
            const TSourceTargetItem kind = StringToSourceTargetItem(kindName);
            std::unique_ptr<TLumActionBase> child;
            QString why;
            // The three tests separate a name this program does not know, a known kind without a
            // registered class, and a constructor that fails. Each gives its own reason, and all
            // three leave child empty.
            if (!EnumInRange(kind)) {
                why = u"\"%1\" is not a known kind"_s.arg(kindName);
            } else if (!HasActionClass(kind)) {
                why = u"no action class is available for the kind \"%1\""_s.arg(kindName);
            } else {
                try {
                    child = MakeChild(kind);
                } catch (const ELumError &e) {
                    why = u"the kind \"%1\" could not be made: %2"_s.arg(kindName, e.Message());
                }
            }
            // Before counts the children already in the node plus those read so far. When an empty
            // node loads A, X, B and X cannot be made, X gets 0 + 1 = 1 and the next save puts it
            // between A and B again.
            if (!child) {
                // Its own list, with any subtree, goes by grammar so that the next sibling is found.
                SkipPropertyList(reader);
                // Kept as saved: a file we cannot fully run must not lose the user's node on the
                // next save.
                kept.push_back({m_children.size() + children.size(),
                                reader.Data().sliced(start, reader.Position() - start).toByteArray()});
                if (m_loadSkipped)
                    m_loadSkipped->append(
                        u"Skipped child %1 of \"%2\": %3."_s.arg(i + 1).arg(DisplayName(), why));
                continue;
            }
            // Lends the list to the child so that skips deeper in the tree land in the same
            // report. It is taken back afterwards because the list is a local of LoadFromStream;
            // if reading throws, the child is freed along with the pointer.
            child->m_loadSkipped = m_loadSkipped;
            ReadPersistent(reader, *child);
            child->m_loadSkipped = nullptr;
            children.push_back(std::move(child));
        }
        reader.ReadListEnd();
    } catch (const EReadError &) {
        // Broken bytes: the load as a whole reports it.
        throw;
    } catch (const ELumError &e) {
        if (m_loadSkipped)
            m_loadSkipped->append(
                u"The child actions of \"%1\" could not be read: %2"_s.arg(DisplayName(), e.Message()));
        throw;
    }
    // m_children has not changed during the loop, so the positions computed there are right once
    // these are appended.
    for (std::unique_ptr<TLumActionBase> &child : children)
        m_children.push_back(std::move(child));
    // Older kept entries have a Before of at most the old child count and new ones at least that,
    // so appending keeps the list in ascending order, which WriteChildActions relies on.
    for (TKeptChild &k : kept)
        m_keptChildren.push_back(std::move(k));
}

void TLumActionBase::SaveToStream(QByteArray &Stream) const
{
    TLumWriter writer(Stream);
    WritePersistent(writer, *this);
}

bool TLumActionBase::LoadFromStream(QByteArrayView Stream, TLumLoadReport *report)
{
    QStringList skipped;
    QString error;
    // Points to a local, so it must be cleared before this method returns. The catch below lets
    // the code reach that line after a failed read.
    m_loadSkipped = &skipped;
    try {
        TLumReader reader(Stream);
        ReadPersistent(reader, *this);
    } catch (const ELumError &e) {
        error = e.Message();
    }
    m_loadSkipped = nullptr;
    // With a report the caller gets the texts and nothing is logged; without one they go to the
    // log as warnings.
    if (report) {
        report->Skipped = skipped;
        report->Error = error;
    } else {
        for (const QString &line : std::as_const(skipped))
            qCWarning(lcActions).noquote() << line;
        if (!error.isEmpty())
            qCWarning(lcActions).noquote() << error;
    }
    // Skipped children alone do not make the load fail; only an error that ended the reading does.
    return error.isEmpty();
}

void TLumActionBase::SaveToFile(const QString &FileName) const
{
    QByteArray stream;
    SaveToStream(stream);
    SaveActionFile(FileName, EncodeActionText(stream));
}

bool TLumActionBase::LoadFromFile(const QString &FileName, TLumLoadReport *report)
{
    QFile file(FileName);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    // readAll cannot signal a failure by its result, since an empty array may also be an empty
    // file. The error state is therefore checked as well as the open. In this case the node is
    // left untouched.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        const QString error = u"Cannot read the file \"%1\": %2"_s.arg(FileName, file.errorString());
        if (report) {
            // A report object may be used again, so lines from an earlier load are removed.
            report->Skipped.clear();
            report->Error = error;
        } else {
            qCWarning(lcActions).noquote() << error;
        }
        return false;
    }
    return LoadFromStream(DecodeActionText(text), report);
}

QString TLumActionBase::SaveToString() const
{
    QByteArray stream;
    SaveToStream(stream);
    // Base64 text is plain ASCII, so the conversion loses nothing.
    return QString::fromLatin1(EncodeActionText(stream));
}

bool TLumActionBase::LoadFromString(const QString &Text, TLumLoadReport *report)
{
    // Characters beyond Latin-1 become "?", which the decoder ignores like any other stray byte.
    return LoadFromStream(DecodeActionText(Text.toLatin1()), report);
}

// ---- The factory ----

TLumActionConstructor RegisterActionClass(TSourceTargetItem kind, TLumActionConstructor constructor)
{
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // take() removes the entry and returns an empty function when there was none. The caller can
    // register the returned value again later to restore the earlier binding, including the
    // absence of one.
    TLumActionConstructor previous = r.constructors.take(Ord(kind));
    if (constructor)
        r.constructors.insert(Ord(kind), std::move(constructor));
    return previous;
}

bool HasActionClass(TSourceTargetItem kind)
{
    // Says only that a constructor is registered. The constructor can still throw or return null,
    // which is why ReadChildActions also guards the call to MakeChild.
    return static_cast<bool>(ConstructorOf(kind));
}

ENoActionClass::ENoActionClass(TSourceTargetItem kind)
    : EAssertionFailed(kUnit, kNoClassLine, u"No action class is available for the kind \"%1\"."_s.arg(KindText(kind)))
    , m_kind(kind)
    , m_detail(u"No action class is available for the kind \"%1\"."_s.arg(KindText(kind)))
    , m_what(Message().toUtf8())
{}

std::unique_ptr<TLumActionBase> CreateNewAction(TSourceTargetItem ItemType)
{
    // A null result from the constructor is passed on to the caller rather than raised here, so
    // code that calls the factory directly has to test for it.
    const TLumActionConstructor constructor = ConstructorOf(ItemType);
    if (!constructor)
        throw ENoActionClass(ItemType);
    std::unique_ptr<TLumActionBase> action = constructor();
    if (action) {
        // Set after construction, so a class bound to several kinds still gets the right one, and
        // any kind or caption its constructor chose is replaced.
        action->ItemType = ItemType;
        action->Caption = GetSourceTargetItemCaption(ItemType);
    }
    return action;
}

void CreateNewAction(std::unique_ptr<TLumActionBase> &Action, TSourceTargetItem ItemType)
{
    // The old node is destroyed before the new one is constructed, so the two never exist
    // together.
    Action.reset();
    Action = CreateNewAction(ItemType);
}

// ---- Logs of a run ----

namespace {

void AddNodeToMainLog(TLumMainLog &mainLog, const TLumActionBase &node, bool withPages)
{
    const TLumActionLog &log = node.Log();
    TLumActionLog *item = mainLog.GetItem(mainLog.Add());
    item->Assign(log);
    // Set after the copy because the level belongs to the node, not to its log.
    item->Level = node.Level;
    // Only sources add to this total. A source with 10 processed and two targets with 10 each
    // contribute 10, not 30.
    if (node.ActionRol() == TActionRol::arSource)
        mainLog.TotalProcessed += log.Processed();
    if (node.ItemType == TSourceTargetItem::stiMailPasImagesDownloader)
        mainLog.TotalDownloaded += log.Downloaded;
    mainLog.TotalOverwritten += log.Overwritten();
    mainLog.TotalRenamed += log.Renamed();
    mainLog.TotalSkipped += log.Skipped();
    mainLog.TotalSaved += log.Saved();
    mainLog.TotalErrors += log.ErrorsCount();
    if (withPages)
        mainLog.TotalPages += log.Pages();
}

void AddSubtreeToMainLog(TLumMainLog &mainLog, const TLumActionBase &node, bool withPages)
{
    AddNodeToMainLog(mainLog, node, withPages);
    for (int i = 0; i < node.ChildCount(); ++i)
        AddSubtreeToMainLog(mainLog, *node.GetChild(i), withPages);
}

} // namespace

void AddChildActionsToMainLog(TLumMainLog &MainLog, const TLumActionBase &Action)
{
    // The totals are added to what MainLog already holds, so a second call for the same tree
    // counts everything twice.
    for (int i = 0; i < Action.ChildCount(); ++i)
        AddSubtreeToMainLog(MainLog, *Action.GetChild(i), true);
}

void AddChildActionsToMainLog2(TLumMainLog &MainLog, const TLumActionBase &Action)
{
    AddSubtreeToMainLog(MainLog, Action, false);
}

// ---- The text form ----

QByteArray EncodeActionText(QByteArrayView stream)
{
    QByteArray out;
    const qsizetype size = stream.size();
    // Four characters per started group of three bytes, plus two for each possible line break. For
    // 58 bytes this reserves 80 + 4 = 84, and the text takes 76 + 2 + 4 = 82.
    out.reserve((size + 2) / 3 * 4 + (size / kLineBytes + 1) * 2);
    for (qsizetype off = 0; off < size; off += kLineBytes) {
        if (off > 0)
            out += "\r\n";
        // 57 is divisible by 3, so each full line encodes to 76 characters without padding. Only
        // the last line can end in "=", and the lines decode as one continuous stream.
        out += stream.sliced(off, std::min(kLineBytes, size - off)).toByteArray().toBase64();
    }
    // The encoder ends each full block with a line break and only then sees that no input is left.
    if (size > 0 && size % kBlockBytes == 0)
        out += "\r\n";
    return out;
}

QByteArray DecodeActionText(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    quint32 bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // Older bits shift out at the top, which does no harm: at most 7 bits are pending before a
        // character, so 13 are needed at once.
        bits = (bits << 6) | static_cast<quint32>(v);
        count += 6;
        // For "TWFu" the count goes 6, 12, 10, 8: the last three characters each release a byte,
        // leaving 4, 2 and 0 bits, and the result is "Man".
        if (count >= 8) {
            count -= 8;
            out.append(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Bits that do not fill a byte are dropped. "TQ==" collects 12 bits, gives the one byte "M"
    // and leaves 4 behind.
    return out;
}

void SaveActionFile(const QString &FileName, QByteArrayView bytes)
{
    // Through a temporary file: a failed write (full disk, lost share) keeps the previous job or
    // settings file instead of leaving it truncated.
    QSaveFile file(FileName);
    // The order matters: each step runs only if the one before succeeded, and a short write counts
    // as a failure. The target file is replaced by commit() alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size()
        || !file.commit()) {
        // The reason is read before the cancel, so that it describes the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EFileError(u"Cannot write the file \"%1\": %2"_s.arg(FileName, reason));
    }
}

} // namespace Lum
