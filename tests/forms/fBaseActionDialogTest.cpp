/*
 * Tests the common action dialog: walking through its pages, moving an action's fields into the
 * controls and back, and choosing the help context. New builds a dialog and runs its form setup,
 * InitializeControls loads an action, and SaveControls writes the controls to an action.
 * EditAction joins these steps around a modal run and saves only after an accepted OK. Modal runs
 * and message boxes are answered by scripted prompts, which have to be set up before the call that
 * opens them.
 */
#include "fBaseActionDialog.h"

#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "LumTestSupport.h"
#include "uLumActionBase.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A derived dialog with pages after "Action"; `visible` says which tabs show (index 0 is "Action").
class TPagedDialog : public TfrmBaseActionDialog
{
public:
    // Takes one flag per tab, including the "Action" tab that the base class has already made. The
    // loop therefore starts at 1, and the flag at 0 is never applied. It reads m_visible because
    // the parameter has been moved from by then.
    explicit TPagedDialog(QList<bool> visible)
        : m_visible(std::move(visible))
    {
        for (int i = 1; i < m_visible.size(); ++i) {
            pcMain->addTab(new QWidget, u"Page %1"_s.arg(i));
            pcMain->setTabVisible(i, m_visible[i]);
        }
    }

    // Counts the calls so that PageWalk can demand exactly one. A virtual call made inside the
    // base constructor would not reach this override, so the count also shows that New calls it on
    // the finished object.
    void InitializeForm() override { ++InitializeFormCalls; }

    // A non-empty text refuses OK and is shown to the user; an empty one lets the dialog close and
    // save.
    QString CheckControls() override
    {
        return teCaption->text().isEmpty() ? u"Enter a caption."_s : QString();
    }

    int InitializeFormCalls = 0;

private:
    QList<bool> m_visible;
};

} // namespace

TEST(BaseActionDialogTest, PageWalk)
{
    struct TCase
    {
        const char *What;
        QList<bool> Visible;
        // The page shown first: the nearest visible one after "Action", or "Action" itself when
        // there is none, which NextVisiblePage reports as a negative number.
        int Opens;
        // The button states right after opening, before the walk.
        bool PrevOn, NextOn;
        // Pages reached by pressing "Next >" until it stops, then "< Prev" until it stops.
        QList<int> NextWalk, PrevWalk;
    };
    // In the fourth row the dialog opens on 1, Next jumps over the hidden 2 to 3, and Prev goes
    // back by 1 to 0. In the last row page 1 is hidden, so the dialog opens on 2 and Prev leads
    // straight to 0.
    const TCase cases[] = {
        {"only Action", {true}, 0, false, false, {}, {}},
        {"Action, Folders, Options", {true, true, true}, 1, true, true, {2}, {1, 0}},
        {"a hidden page between", {true, true, false, true}, 1, true, true, {3}, {1, 0}},
        {"hidden pages after Action", {true, false, false}, 0, false, false, {}, {}},
        {"hidden first page after Action", {true, false, true}, 2, true, false, {}, {0}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        auto dialog = TfrmBaseActionDialog::New<TPagedDialog>(c.Visible);
        EXPECT_EQ(dialog->InitializeFormCalls, 1);
        EXPECT_EQ(dialog->pcMain->currentIndex(), c.Opens);
        EXPECT_EQ(dialog->btPrev->isEnabled(), c.PrevOn);
        EXPECT_EQ(dialog->btNext->isEnabled(), c.NextOn);
        QList<int> forward;
        // A button that goes grey marks the end of the walk. The opening page is not recorded,
        // only the pages reached by a click.
        while (dialog->btNext->isEnabled()) {
            dialog->btNext->click();
            forward.append(dialog->pcMain->currentIndex());
        }
        EXPECT_EQ(forward, c.NextWalk);
        EXPECT_FALSE(dialog->btNext->isEnabled());
        QList<int> back;
        // Starts on the page where the forward walk stopped, not on the opening page.
        while (dialog->btPrev->isEnabled()) {
            dialog->btPrev->click();
            back.append(dialog->pcMain->currentIndex());
        }
        EXPECT_EQ(back, c.PrevWalk);
        // The pure walk agrees with the widgets.
        EXPECT_EQ(NextVisiblePage(c.Visible, 0) < 0 ? 0 : NextVisiblePage(c.Visible, 0), c.Opens);
    }
    // A change of page by the tab itself updates the buttons too.
    auto dialog = TfrmBaseActionDialog::New<TPagedDialog>(QList<bool>{true, true, true});
    // Jumps straight to the last page without using the buttons, so their state can only come from
    // the page change itself.
    dialog->pcMain->setCurrentIndex(2);
    EXPECT_TRUE(dialog->btPrev->isEnabled());
    EXPECT_FALSE(dialog->btNext->isEnabled());
}

TEST(BaseActionDialogTest, ControlsShowAndSaveTheAction)
{
    struct TCase
    {
        QString Caption, Description;
        bool Enabled;
    };
    // Covers a line break in the description, empty texts with a cleared check box, and letters
    // outside ASCII.
    const TCase cases[] = {{u"Save to disk"_s, u"Line one\nLine two"_s, true},
                           {QString(), QString(), false},
                           {u"Z\u00fcrich \u2013 \u00e9t\u00e9"_s, u"x"_s, true}};
    LumTest::TScopedUserHome home;
    for (const TCase &c : cases) {
        // The dialog keeps a plain pointer to this action, as the check on Action shows. It is
        // declared before the dialog so that it is destroyed after it.
        std::unique_ptr<TLumActionBase> action = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
        action->Caption = c.Caption;
        action->Description = c.Description;
        action->Enabled = c.Enabled;
        auto dialog = TfrmBaseActionDialog::New<TfrmBaseActionDialog>();
        dialog->InitializeControls(action.get());
        EXPECT_EQ(dialog->Action, action.get());
        // This label names the kind of action and does not follow the caption the user typed.
        EXPECT_EQ(dialog->labActionName->text(),
                  GetSourceTargetItemCaption(TSourceTargetItem::stiMailTarSingleFiles));
        EXPECT_EQ(dialog->teCaption->text(), c.Caption);
        EXPECT_EQ(dialog->mActionDescription->toPlainText(), c.Description);
        EXPECT_EQ(dialog->chbActionEnabled->isChecked(), c.Enabled);

        // Into another action: every field crosses.
        std::unique_ptr<TLumActionBase> other = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
        // The target starts with values that differ from the case in every field, so a field that
        // SaveControls left out would show.
        other->Caption = u"old"_s;
        other->Description = u"old"_s;
        other->Enabled = !c.Enabled;
        dialog->SaveControls(other.get());
        EXPECT_EQ(other->Caption, c.Caption);
        EXPECT_EQ(other->Description, c.Description);
        EXPECT_EQ(other->Enabled, c.Enabled);
    }
}

// Cancel, the close box and a failed check leave the action as it was; OK saves.
TEST(BaseActionDialogTest, OnlyOkSavesTheAction)
{
    LumTest::TScopedUserHome home;
    enum class TClose
    {
        Cancel,
        CloseBox,
        Ok,
        OkRefused
    };
    struct TCase
    {
        const char *What;
        TClose Close;
        bool Saved;
    };
    const TCase cases[] = {{"Cancel", TClose::Cancel, false},
                           {"close box", TClose::CloseBox, false},
                           {"OK", TClose::Ok, true},
                           {"OK refused by the check", TClose::OkRefused, false}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // New for each case, so that Messages holds only what this case has shown.
        LumTest::TScriptedPrompts prompts;
        std::unique_ptr<TLumActionBase> action = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
        action->Caption = u"Before"_s;
        action->Description = u"Kept"_s;
        auto dialog = TfrmBaseActionDialog::New<TPagedDialog>(QList<bool>{true});
        bool stayedOpen = false;
        // Plays the user while EditAction runs the dialog. It captures by reference, which holds
        // because c, stayedOpen and the dialog outlive that call.
        prompts.AnswerDialog([&](QDialog &d) {
            auto &dlg = static_cast<TPagedDialog &>(d);
            // All three fields are changed in every case, so an unwanted save would be noticed.
            // The empty caption is what CheckControls refuses.
            dlg.teCaption->setText(c.Close == TClose::OkRefused ? QString() : u"After"_s);
            dlg.mActionDescription->setPlainText(u"Changed"_s);
            dlg.chbActionEnabled->setChecked(false);
            switch (c.Close) {
            case TClose::Cancel:
                dlg.btCancel->click();
                break;
            case TClose::CloseBox:
                dlg.close();
                break;
            case TClose::Ok:
                dlg.btOk->click();
                break;
            case TClose::OkRefused:
                dlg.btOk->click();
                // An accepted dialog would have the result 1, so 0 after the click on OK means
                // that the check stopped it. The dialog is then still open and needs Cancel to
                // end.
                stayedOpen = dlg.result() == 0;
                dlg.btCancel->click();
                break;
            }
            return dlg.result();
        });
        if (c.Close == TClose::OkRefused)
            prompts.AnswerMessage(mrOk);
        EXPECT_EQ(EditAction(*dialog, action.get()), c.Saved);
        if (c.Saved) {
            EXPECT_EQ(action->Caption, u"After"_s);
            EXPECT_EQ(action->Description, u"Changed"_s);
            EXPECT_FALSE(action->Enabled);
        } else {
            EXPECT_EQ(action->Caption, u"Before"_s);
            EXPECT_EQ(action->Description, u"Kept"_s);
            // Enabled was never set on this action, so this relies on CreateNewAction returning an
            // enabled one; the handler cleared only the check box.
            EXPECT_TRUE(action->Enabled);
        }
        if (c.Close == TClose::OkRefused) {
            EXPECT_TRUE(stayedOpen);
            // Stops the test if the count is wrong, as the next lines read the first message.
            ASSERT_EQ(prompts.Messages.size(), 1);
            EXPECT_EQ(prompts.Messages[0].Text, u"Enter a caption."_s);
            EXPECT_EQ(prompts.Messages[0].Buttons, TMsgDlgButtons(TMsgDlgBtn::mbOK));
        } else {
            EXPECT_TRUE(prompts.Messages.isEmpty());
        }
    }
}

TEST(BaseActionDialogTest, HelpContextByKind)
{
    struct TCase
    {
        TSourceTargetItem Kind;
        int FormContext;
        int Expected;
    };
    // Some kinds bring their own context, which wins over the form's: stiMailPasFilterFalse gives
    // 20 even on a form with 5. For the others the form's value stands, so stiJob keeps 5 and a
    // form with 0 stays at 0.
    const TCase cases[] = {{TSourceTargetItem::stiMailPasFilterTrue, 0, 20},
                           {TSourceTargetItem::stiMailPasFilterFalse, 5, 20},
                           {TSourceTargetItem::stiMailPasTargetsFolder, 0, 23},
                           {TSourceTargetItem::stiJob, 5, 5},
                           {TSourceTargetItem::stiMailTarSingleFiles, 0, 0}};
    LumTest::TScopedUserHome home;
    for (const TCase &c : cases) {
        EXPECT_EQ(ActionHelpContext(c.Kind, c.FormContext), c.Expected) << EnumToName(c.Kind).toStdString();
        TLumActionBase action;
        action.ItemType = c.Kind;
        auto dialog = TfrmBaseActionDialog::New<TfrmBaseActionDialog>();
        // Must come before InitializeControls, which works out the final context from the form's
        // value and the action's kind.
        dialog->SetHelpContext(c.FormContext);
        dialog->InitializeControls(&action);
        EXPECT_EQ(dialog->HelpContext(), c.Expected);
    }
}

TEST(BaseActionDialogTest, FormAndScreenshot)
{
    LumTest::TScopedUserHome home;
    auto dialog = TfrmBaseActionDialog::New<TfrmBaseActionDialog>();
    EXPECT_EQ(dialog->windowTitle(), u"Action Dialog"_s);
    EXPECT_FALSE(dialog->SkipClientLoading);
    EXPECT_FALSE(dialog->FormatSelectable);
    EXPECT_EQ(dialog->pcMain->tabText(0), u"Action"_s);
    // isHidden tells whether the button itself was hidden; isVisible would be false for every
    // control here, as the dialog has not been shown yet.
    EXPECT_TRUE(dialog->btHelp->isHidden());
    EXPECT_TRUE(dialog->btOk->isDefault());
    EXPECT_EQ(dialog->btPrev->text(), u"< Prev"_s);
    EXPECT_EQ(dialog->btNext->text(), u"Next >"_s);
    // The lookup goes by object name, so renaming a control's object breaks it even if the member
    // keeps its name.
    for (const char *name : {"pcMain", "tsAction", "labActionName", "teCaption", "mActionDescription",
                             "chbActionEnabled", "btHelp", "btPrev", "btNext", "btOk", "btCancel"})
        EXPECT_NE(dialog->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    std::unique_ptr<TLumActionBase> action = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
    action->Description = u"Saves every message as a file."_s;
    dialog->InitializeControls(action.get());
    LumTest::SaveScreenshot(dialog.get(), u"base-action-dialog"_s);
    // Checked after an action has been loaded, so its texts must not have stretched the form.
    EXPECT_EQ(dialog->size(), QSize(464, 520));
}
