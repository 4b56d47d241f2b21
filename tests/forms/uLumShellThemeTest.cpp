/*
 * Runs ChangeTheme and ShowOptions against real settings kept in a scoped user home. The fixture
 * saves a settings file, then registers a counting widget as the application's main form, so a
 * theme change can be seen in memory, in the stored settings and as an event. The event is posted
 * rather than sent, so a count is right only after the posted events have been flushed. Palette,
 * skin controller and main form are process-wide, and the fixture puts them back after each test.
 */
#include "uLumShellTheme.h"

#include "LumTestPrompts.h"
#include "LumTestSupport.h"
#include "VelSkinController.h"
#include "fOptions.h"
#include "uLumAppData.h"

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A main window that counts the theme notices it receives.
class TCountingMain : public QWidget
{
public:
    int Notices = 0;

protected:
    // The notice has an event type of its own, so it is caught here before QWidget handles the
    // event as usual.
    bool event(QEvent *e) override
    {
        if (e->type() == kThemeChangedEvent)
            ++Notices;
        return QWidget::event(e);
    }
};

class ShellThemeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_palette = QApplication::palette();
        // Remembered so that TearDown deletes only a controller that came into being during the
        // test.
        m_hadController = TVelSkinController::Instance() != nullptr;
        m_folder = m_home.Path() + u"/prog"_s;
        QDir().mkpath(m_folder);
        m_app = std::make_unique<TAppDataQuarnel>(m_folder);
        // Writes the settings file now, so that a test can compare its bytes before and after.
        m_app->SaveSettings();
        SetApplicationMainForm(&m_main);
    }
    void TearDown() override
    {
        m_app.reset();
        // The widget is a member and dies with the fixture, so the global pointer to it must go
        // first.
        SetApplicationMainForm(nullptr);
        if (!m_hadController)
            delete TVelSkinController::Instance();
        QApplication::setPalette(m_palette);
    }

    int Notices()
    {
        QCoreApplication::sendPostedEvents(&m_main);
        return m_main.Notices;
    }

    // Declared first and so destroyed last, after the members that work inside this home.
    LumTest::TScopedUserHome m_home;
    QPalette m_palette;
    bool m_hadController = false;
    QString m_folder;
    TCountingMain m_main;
    std::unique_ptr<TAppDataQuarnel> m_app;
};

} // namespace

TEST_F(ShellThemeTest, UnknownThemeChangesNothing)
{
    const QByteArray before = LumTest::ReadFileBytes(TAppDataBase::CommonSettingsFile());
    // Without this, two empty reads would compare equal below and prove nothing.
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(ChangeTheme(*m_app, u"NoSuchSkin"_s));
    EXPECT_FALSE(ChangeTheme(*m_app, QString()));
    EXPECT_EQ(m_app->Common().Theme, u"Foggy"_s);
    EXPECT_EQ(LumTest::ReadFileBytes(TAppDataBase::CommonSettingsFile()), before);
    EXPECT_EQ(Notices(), 0);
}

TEST_F(ShellThemeTest, KnownThemeIsLoadedStoredAndAnnounced)
{
    EXPECT_TRUE(ChangeTheme(*m_app, u"Midnight"_s));
    ASSERT_NE(TVelSkinController::Instance(), nullptr);
    EXPECT_EQ(TVelSkinController::Instance()->SkinName(), u"Midnight"_s);
    EXPECT_EQ(m_app->Common().Theme, u"Midnight"_s);
    // A second object loads the settings afresh, so the theme it reports comes from storage and
    // not from m_app's memory.
    TAppDataQuarnel stored(QString{});
    stored.LoadSettings();
    EXPECT_EQ(stored.Common().Theme, u"Midnight"_s);
    EXPECT_EQ(Notices(), 1);

    // Without a registered window, the main window is found by its name.
    SetApplicationMainForm(nullptr);
    TCountingMain named;
    named.setObjectName(u"TfrmMainQuarnel"_s);
    EXPECT_EQ(ApplicationMainForm(), &named);
    EXPECT_TRUE(ChangeTheme(*m_app, u"Slate"_s));
    QCoreApplication::sendPostedEvents(&named);
    EXPECT_EQ(named.Notices, 1);
}

TEST_F(ShellThemeTest, ShowOptionsAppliesOnlyAChangedTheme)
{
    struct TCase
    {
        const char *What;
        int Page;
        QString Choose; // empty: leave the theme box alone
        bool Ok;
        bool Result;
        QString ThemeAfter;
        int NoticesAfter;
    };
    // The rows share m_app and build on each other: the first two must leave Foggy in place for
    // the third to be a change.
    const TCase cases[] = {
        {"OK with the same theme", 2, QString(), true, true, u"Foggy"_s, 0},
        {"Cancel after choosing another", 1, u"Meadow"_s, false, false, u"Foggy"_s, 0},
        {"OK with another theme", 3, u"Meadow"_s, true, true, u"Meadow"_s, 1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        m_main.Notices = 0;
        LumTest::TScriptedPrompts prompts;
        // No page has index -1, so a dialog that never appeared fails the page check.
        int shownPage = -1;
        prompts.AnswerDialog([&](QDialog &d) {
            auto &dialog = static_cast<TfrmOptions &>(d);
            shownPage = dialog.pcOptions->currentIndex();
            if (!c.Choose.isEmpty())
                dialog.cbTheme->setCurrentText(c.Choose);
            if (c.Ok)
                dialog.accept();
            else
                dialog.reject();
            return dialog.result();
        });
        EXPECT_EQ(ShowOptions(*m_app, c.Page), c.Result);
        EXPECT_EQ(shownPage, c.Page);
        EXPECT_EQ(m_app->Common().Theme, c.ThemeAfter);
        EXPECT_EQ(Notices(), c.NoticesAfter);
    }
}
