/*
 * Checks the password dialog on its own, and then through EditPassword, which runs it and reports
 * whether the password was changed. Scripted prompts answer the message box and the modal dialogs.
 */
#include "fPasswordDialog.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace Lum;

// Two different entries keep the dialog open with the message; equal ones (also two empty ones)
// close it with OK.
TEST(fPasswordDialogTest, RefusesDifferentEntries)
{
    struct TCase
    {
        const char *First;
        const char *Second;
        bool Accepted;
    };
    // The last case matters because an empty confirmation must count as a difference and not as a
    // field left out.
    const TCase cases[] = {{"a", "b", false}, {"secret", "secret", true}, {"", "", true}, {"x", "", false}};
    for (const TCase &c : cases) {
        LumTest::TScriptedPrompts prompts;
        // Only a refused entry raises the message, so only then is an answer queued.
        if (!c.Accepted)
            prompts.AnswerMessage(mrOk);
        TfrmPasswordDialog dialog;
        dialog.tePassword->setText(QString::fromUtf8(c.First));
        dialog.teConfirmPassword->setText(QString::fromUtf8(c.Second));
        dialog.accept();
        // A refused accept leaves the result at its initial value, which is not Accepted.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.Accepted) << c.First << "/" << c.Second;
        if (!c.Accepted) {
            ASSERT_EQ(prompts.Messages.size(), 1);
            EXPECT_EQ(prompts.Messages[0].Text, QStringLiteral("Passwords don't match !"));
        } else {
            EXPECT_TRUE(prompts.Messages.isEmpty());
        }
    }
}

// The two queued answers serve the two EditPassword calls in order: the first accepts "new", the
// second types "other" and cancels.
TEST(fPasswordDialogTest, EditPasswordTakesTheEntryOnOkOnly)
{
    LumTest::TScriptedPrompts prompts;
    prompts.AnswerDialog([](QDialog &d) {
        auto &dialog = static_cast<TfrmPasswordDialog &>(d);
        EXPECT_EQ(dialog.tePassword->text(), QStringLiteral("old"));
        EXPECT_EQ(dialog.teConfirmPassword->text(), QStringLiteral("old"));
        LumTest::SaveScreenshot(&dialog, QStringLiteral("password-dialog"));
        dialog.SetPassword(QStringLiteral("new"));
        dialog.accept();
        return dialog.result();
    });
    prompts.AnswerDialog([](QDialog &d) {
        auto &dialog = static_cast<TfrmPasswordDialog &>(d);
        dialog.SetPassword(QStringLiteral("other"));
        dialog.reject();
        return dialog.result();
    });
    QString password = QStringLiteral("old");
    EXPECT_TRUE(EditPassword(nullptr, password));
    EXPECT_EQ(password, QStringLiteral("new"));
    // Starts from "new"; the cancelled entry must not reach the caller's string.
    EXPECT_FALSE(EditPassword(nullptr, password));
    EXPECT_EQ(password, QStringLiteral("new"));
}
