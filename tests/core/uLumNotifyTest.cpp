/*
 * Checks both destinations of ShowUserMessage: the Qt log at warning level while no handler is
 * set, and the installed handler otherwise. RecordWarning collects the log in loggedWarnings,
 * which both tests share, so each clears it first and puts the previous Qt message handler back
 * before comparing.
 */
#include "uLumNotify.h"

#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// At file scope because qInstallMessageHandler takes a plain function pointer, which cannot carry
// a captured list.
QStringList loggedWarnings;

void RecordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        loggedWarnings.append(text);
}

} // namespace

TEST(UserMessage, WithoutAHandlerTheTextGoesToTheLog)
{
    SetUserMessageHandler(nullptr);
    loggedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
    ShowUserMessage(u"Folder \"Inbox\" could not be read"_s);
    qInstallMessageHandler(previous);
    EXPECT_EQ(loggedWarnings, QStringList{u"Folder \"Inbox\" could not be read"_s});
}

TEST(UserMessage, AnInstalledHandlerReceivesTheTextAndCanBeReplacedBack)
{
    QStringList shown;
    const TUserMessageHandler before = SetUserMessageHandler([&shown](const QString &t) { shown.append(t); });
    ShowUserMessage(u"first"_s);

    // Putting the default back returns the handler it replaces, which then sees nothing more.
    const TUserMessageHandler mine = SetUserMessageHandler(nullptr);
    ASSERT_TRUE(mine);
    loggedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
    ShowUserMessage(u"second"_s);
    qInstallMessageHandler(previous);

    // Called directly, so "third" reaches shown without ShowUserMessage; this identifies the
    // returned handler as the lambda above.
    mine(u"third"_s);
    SetUserMessageHandler(before);
    EXPECT_EQ(shown, (QStringList{u"first"_s, u"third"_s}));
    EXPECT_EQ(loggedWarnings, QStringList{u"second"_s});
}
