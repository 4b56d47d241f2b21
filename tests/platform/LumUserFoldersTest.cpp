/*
 * Checks where the user's temporary folder lies and who may enter it.
 */
#include "LumUserFolders.h"
#include "LumTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

TEST(LumUserFolders, TempFolderIsPrivateToTheUserAndUnderHome)
{
    LumTest::TScopedUserHome home;
    const QString temp = LumPlatform::UserTempFolder();
    EXPECT_TRUE(temp.startsWith(home.Path()));
    EXPECT_FALSE(temp.startsWith(u"/tmp/lumora"_s));
    struct stat st {};
    // The folder must already exist when UserTempFolder returns, or stat fails.
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
