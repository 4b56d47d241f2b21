/*
 * Sends messages between the programs of the suite, hands a second start over to the first
 * instance and keeps the recent jobs list, with helpers for jobs and combo boxes.
 * SendStringToApplication finds the windows itself and sends to them in turn, while the
 * first-instance calls leave the search to a TLumFirstInstanceMessenger working on an event loop.
 * PostMessageToFirstInstance relies on the application's loop; HandOverToFirstInstance runs a
 * local one until the messenger is done.
 */
#include "uLumShellSubs.h"

#include "uLumActionBase.h"
#include "uLumErrors.h"
#include "uLumRegFolders.h"
#include "uLumSubsForms.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace Lum {

using LumPlatform::TLumCopyDataMessage;
using LumPlatform::TLumFirstInstanceMessenger;

bool ApplicationWindowClass(TProductApplication App, TApplicationWindowClass &windowClass)
{
    switch (App) {
    case TProductApplication::paTobrane:
        windowClass = {u"TfrmMainTobrane"_s, u"Lumora Desktop"_s};
        return true;
    case TProductApplication::paDunmark:
        windowClass = {u"TfrmMainDunmark"_s, u"Dunmark"_s};
        return true;
    case TProductApplication::paQuarnel:
        windowClass = {u"TfrmMainQuarnel"_s, u"Quarnel"_s};
        return true;
    // paTesvold ends here, and windowClass keeps what the caller passed in.
    default:
        return false;
    }
}

int SendStringToApplication(TProductApplication App, TCopyDataMessageType MsgType, const QString &Text,
                            quint32 WParam)
{
    TApplicationWindowClass windowClass;
    if (!ApplicationWindowClass(App, windowClass))
        return 0;
    const TLumCopyDataMessage message{LumPlatform::kWmCopyData, quint32(Ord(MsgType)), WParam, Text};
    int taken = 0;
    const QList<LumPlatform::TLumWindowEntry> windows
        = FindWindowsPartial(windowClass.ClassName, windowClass.CaptionPart);
    for (const LumPlatform::TLumWindowEntry &window : windows) {
        // A receiver that hangs costs its time-out, not the sender's life.
        if (LumPlatform::SendCopyDataMessage(window.Endpoint, message))
            ++taken;
    }
    return taken;
}

TLumFirstInstanceMessenger *PostMessageToFirstInstance(quint32 Msg, const QString &MainFormClassName)
{
    auto *messenger = new TLumFirstInstanceMessenger(MainFormClassName, {TLumCopyDataMessage{Msg, 0, 0, {}}},
                                                     QCoreApplication::instance());
    // Set before Start, so that an early end is not missed. deleteLater puts the deletion off
    // until control is back in the event loop, because the messenger is still calling this
    // function; the returned pointer must not be used after that.
    messenger->SetDone([messenger](bool) { messenger->deleteLater(); });
    messenger->Start();
    return messenger;
}

QString FormClassName(const QMetaObject &FormClass)
{
    QString name = QString::fromLatin1(FormClass.className());
    const qsizetype scope = name.lastIndexOf(u"::"_s);
    return scope < 0 ? name : name.mid(scope + 2);
}

TLumFirstInstanceMessenger *ShowFirstInstanceMainForm(const QMetaObject &FormClass)
{
    return ShowFirstInstanceMainForm(FormClassName(FormClass));
}

TLumFirstInstanceMessenger *ShowFirstInstanceMainForm(const QString &FormClassName)
{
    return PostMessageToFirstInstance(LumPlatform::kWmShowYourself, FormClassName);
}

bool HandOverToFirstInstance(LumPlatform::TLumInstanceGuard &Guard, const QString &MainFormClassName,
                             const QStringList &Arguments)
{
    if (Guard.TryBecomeFirst())
        return false;
    QList<TLumCopyDataMessage> messages = LumPlatform::CommandLineMessages(Arguments);
    // A message file opens in a read window of the first instance without its main window; only
    // a start without arguments asks for the main window.
    if (messages.isEmpty())
        messages.append(TLumCopyDataMessage{LumPlatform::kWmShowYourself, 0, 0, {}});
    TLumFirstInstanceMessenger messenger(MainFormClassName, messages);
    messenger.SetLookups(11, LumPlatform::FirstInstanceLookupDelay());
    QEventLoop loop;
    messenger.SetDone([&loop](bool) { loop.quit(); });
    messenger.Start();
    // The messenger may be done before Start returns. quit() has no effect on a loop that is not
    // running yet, so exec() would then wait for a call that has already come.
    if (!messenger.Finished())
        loop.exec();
    return messenger.Delivered();
}

// ---- Recent jobs

QString RecentExtractJobsFileName()
{
    return GetCommonSettingsFolder() + u"RecentExtractJobs.txt"_s;
}

void LoadRecentExtractJobsList(QStringList &Strings)
{
    Strings.clear();
    const QString fileName = RecentExtractJobsFileName();
    if (!QFileInfo::exists(fileName))
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();
    // UTF-8 unless a byte order mark says otherwise, so that paths outside ASCII survive.
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder(bytes);
    // A byte order mark left in front would become part of the first path, whose existence test
    // would then fail and drop a good entry.
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        text.remove(0, 1);
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // Text ending in a line break splits into one empty piece too many: "a\r\nb\r\n" gives "a",
    // "b" and "". Left in, it would count as pruned below and cause a rewrite on every load.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool pruned = false;
    for (const QString &line : std::as_const(lines)) {
        if (!line.isEmpty() && QFileInfo::exists(line))
            Strings.append(line);
        else
            pruned = true;
    }
    if (!pruned)
        return;
    // QSaveFile replaces the list only in commit(), so a failure leaves the old file whole.
    // commit() also fails after a failed write, which is why the loop tests nothing. Strings is
    // already filled when either error is raised.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        throw EFileError(u"Cannot create file \"%1\". %2"_s.arg(fileName, out.errorString()));
    for (const QString &line : std::as_const(Strings))
        out.write((line + u"\r\n"_s).toUtf8());
    if (!out.commit())
        throw EFileError(u"Cannot write file \"%1\". %2"_s.arg(fileName, out.errorString()));
}

// ---- Jobs

bool JobNeedsAdminRights(TLumActionBase *Job)
{
    if (!Job)
        return false;
    // Job itself is not tested, only what lies below it. A child is tested before its own
    // children, and the first match ends the whole walk.
    for (int i = 0; i < Job->ChildCount(); ++i) {
        TLumActionBase *child = Job->GetChild(i);
        // The printer target's class, or a node of its kind where the class is not linked in.
        if (child->InheritsFromName(u"TLumTargetMailPrinter")
            || child->ItemType == TSourceTargetItem::stiMailTarPrinter)
            return true;
        if (JobNeedsAdminRights(child))
            return true;
    }
    return false;
}

// ---- Combo boxes

void AddFileFormat(QComboBox *ComboBox, TFileFormat First, TFileFormat Last)
{
    if (!ComboBox)
        return;
    // Slots tied to the selection do not run for the clearing, the filling or the final choice; a
    // caller that depends on the selection must read it afterwards.
    const QSignalBlocker block(ComboBox);
    ComboBox->clear();
    for (int i = Ord(First); i <= Ord(Last); ++i)
        ComboBox->addItem(GetFileFormatName(TFileFormat(i)), i);
    // A range of 12 formats selects its last one, a range of 11 selects nothing.
    ComboBox->setCurrentIndex(11 < ComboBox->count() ? 11 : -1);
}

void FindFileFormat(TFileFormat FileFormat, QComboBox *ComboBox)
{
    if (!ComboBox)
        return;
    // Searches by the ordinal stored with the item, not by position: in a box filled from ordinal
    // 3 on, ordinal 5 is at position 2. Signals are not blocked here, unlike during filling.
    const int index = ComboBox->findData(Ord(FileFormat));
    if (index >= 0)
        ComboBox->setCurrentIndex(index);
}

void AddSourceTargetItem(QComboBox *ComboBox, TSourceTargetItem First, TSourceTargetItem Last)
{
    if (!ComboBox)
        return;
    const QSignalBlocker block(ComboBox);
    ComboBox->clear();
    for (int i = Ord(First); i <= Ord(Last); ++i)
        ComboBox->addItem(GetSourceTargetItemName(TSourceTargetItem(i)), i);
    // A range with First after Last adds no items and so leaves no selection.
    ComboBox->setCurrentIndex(ComboBox->count() > 0 ? 0 : -1);
}

void FindSourceTargetItem(TSourceTargetItem Item, QComboBox *ComboBox)
{
    if (!ComboBox)
        return;
    const int index = ComboBox->findData(Ord(Item));
    if (index >= 0)
        ComboBox->setCurrentIndex(index);
}

bool HasFileParameter()
{
    return HasFileParameter(QCoreApplication::arguments());
}

bool HasFileParameter(const QStringList &arguments)
{
    // The first entry is the program's own name, so a start without arguments has size 1.
    return arguments.size() > 1;
}

} // namespace Lum
