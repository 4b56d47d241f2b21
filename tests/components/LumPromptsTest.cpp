/*
 * Checks that scripted prompts answer message dialogs in the order queued and keep a record of
 * what was asked.
 */
#include "LumPrompts.h"
#include "LumTestPrompts.h"

#include <gtest/gtest.h>

using namespace Lum;

TEST(LumPromptsTest, ScriptedPromptsAnswerInOrderAndRecord)
{
    LumTest::TScriptedPrompts prompts;
    // Both answers must be queued before the first dialog call.
    prompts.AnswerMessage(mrYes);
    prompts.AnswerMessage(mrNo);
    EXPECT_EQ(MessageDlg(QStringLiteral("First?"), TMsgDlgType::mtConfirmation, TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo),
              mrYes);
    EXPECT_EQ(MessageDlg(QStringLiteral("Second?"), TMsgDlgType::mtWarning, TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo),
              mrNo);
    // Stops the test here if fewer were recorded, since index 1 is read next.
    ASSERT_EQ(prompts.Messages.size(), 2);
    EXPECT_EQ(prompts.Messages[1].Text, QStringLiteral("Second?"));
    EXPECT_EQ(prompts.Messages[1].Type, TMsgDlgType::mtWarning);
}
