/*
 * Constructs the main window without showing it and checks its object name and title.
 */
#include "fMainQuarnel.h"

#include <gtest/gtest.h>

TEST(QuarnelStartTest, MainWindowHasItsClassAndCaption)
{
    Lum::TfrmMainQuarnel window;
    EXPECT_EQ(window.objectName(), QStringLiteral("TfrmMainQuarnel"));
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("Quarnel")));
}
