#pragma once

// Routines every program of the suite shares: messages to the other programs' windows, the
// first-instance start-up, the recent jobs list, combo boxes of formats and item kinds and the
// administrator check of a job.

#include "LumSingleInstance.h"
#include "uLumEnum.h"
#include "uLumTypes.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QMetaObject;

namespace Lum {

class TLumActionBase;

LUM_ENUM(TProductApplication, paTobrane, paDunmark, paQuarnel, paTesvold)
// The code of a copy-data message between the suite's programs.
LUM_ENUM(TCopyDataMessageType, cdmtJobSaved, cdmtJobFinished)

// How the windows of a program are found: main-form class name and a text its caption contains.
struct TApplicationWindowClass
{
    QString ClassName;
    QString CaptionPart;
};
// False for a program whose windows take no messages (paTesvold).
bool ApplicationWindowClass(TProductApplication App, TApplicationWindowClass &windowClass);

// Sends a copy-data message (code = ordinal of MsgType, the text with its zero, WParam) to every
// window of the program, one after the other, each send waiting until that window handled it or
// its time ran out. Returns how many windows took it.
int SendStringToApplication(TProductApplication App, TCopyDataMessageType MsgType, const QString &Text,
                            quint32 WParam);

// Posts `Msg` to the main form of the program's first running instance, looking for it up to 11
// times 1000 ms apart (FirstInstanceLookupDelay) on the event loop; never blocks. The returned
// messenger belongs to the application and deletes itself when done.
LumPlatform::TLumFirstInstanceMessenger *PostMessageToFirstInstance(quint32 Msg,
                                                                    const QString &MainFormClassName);
// Asks the first instance's main form of that class to show itself (message 1025).
LumPlatform::TLumFirstInstanceMessenger *ShowFirstInstanceMainForm(const QMetaObject &FormClass);
LumPlatform::TLumFirstInstanceMessenger *ShowFirstInstanceMainForm(const QString &FormClassName);
// A class name without its namespace ("Lum::TfrmMainQuarnel" gives "TfrmMainQuarnel").
QString FormClassName(const QMetaObject &FormClass);

// The start-up check; call it before the event loop runs. When no instance of the program runs,
// takes the guard and returns false: the program goes on and publishes its main form's endpoint
// with Guard.Publish. Otherwise hands `Arguments` to the first instance (one message per
// argument) or, without arguments, asks it to show itself, and returns true: the caller ends.
// When the first instance cannot be reached in the lookups, returns false too (the program runs
// beside it).
bool HandOverToFirstInstance(LumPlatform::TLumInstanceGuard &Guard, const QString &MainFormClassName,
                             const QStringList &Arguments);

// The recent jobs list: "RecentExtractJobs.txt" in the common settings folder, one job file per
// line (UTF-8). Lines naming missing files are dropped and, when any was, the file is written
// back. Raises EFileError when an existing file cannot be read or written.
QString RecentExtractJobsFileName();
void LoadRecentExtractJobsList(QStringList &Strings);

// Whether the job's tree holds a printer target at any depth (depth-first, children in order).
bool JobNeedsAdminRights(TLumActionBase *Job);

// Fill the box with the display names of the formats First..Last (each item carrying the
// format's ordinal) and select position 11, which leaves no selection in a shorter list.
void AddFileFormat(QComboBox *ComboBox, TFileFormat First, TFileFormat Last);
// Selects the first item carrying the format; leaves the selection alone when none does.
void FindFileFormat(TFileFormat FileFormat, QComboBox *ComboBox);
// The same with item kinds and their key names; selects position 0.
void AddSourceTargetItem(QComboBox *ComboBox, TSourceTargetItem First, TSourceTargetItem Last);
void FindSourceTargetItem(TSourceTargetItem Item, QComboBox *ComboBox);

// Whether the program was started with at least one argument.
bool HasFileParameter();
bool HasFileParameter(const QStringList &arguments);

} // namespace Lum
