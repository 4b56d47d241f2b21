// The older whole-file mailbox form: messages split at "From " lines, header and body apart, one
// ">" taken off quoted "From " lines, and the list written back as it was plus what was added.

#include "uLumMboxOld.h"

#include "LumTestSupport.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

TEST(MboxOld, SplitsReadsAddsAndSavesBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"In.mbox"_s);
    LumTest::WriteFileBytes(file,
                            "From a@example.com Mon Jan 01 10:00:00 2024\r\n"
                            "From: Ann <a@example.com>\r\nSubject: One\r\nMessage-ID: <one@x>\r\n"
                            "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n"
                            "Hello\r\n>From the start\r\n>>From kept twice\r\n"
                            "From b@example.com Mon Jan 01 11:00:00 2024\n"
                            "From: b@example.com\nSubject: Two\nMessage-ID: <two@x>\n\nBye\n");
    TLumMboxOld mbox;
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(file, error)) << error.toStdString();
    ASSERT_EQ(mbox.GetCount(), 2);
    EXPECT_EQ(mbox.GetHeader(0),
              (QStringList{u"From: Ann <a@example.com>"_s, u"Subject: One"_s, u"Message-ID: <one@x>"_s,
                           u"Date: Mon, 01 Jan 2024 10:00:00 +0000"_s}));
    // One level only: a line of two ">" keeps both, as this form never quoted more.
    EXPECT_EQ(mbox.GetBody(0), (QStringList{u"Hello"_s, u"From the start"_s, u">>From kept twice"_s}));
    EXPECT_EQ(mbox.GetBody(1), QStringList{u"Bye"_s});
    ASSERT_EQ(mbox.UniqueIds.size(), 2);
    EXPECT_NE(mbox.UniqueIds[0], mbox.UniqueIds[1]);
    EXPECT_TRUE(mbox.GetHeader(5).isEmpty());

    mbox.AddStrings({u"From c@example.com Tue Jan 02 10:00:00 2024"_s, u"From: c@example.com"_s,
                     u"Subject: Three"_s, u"Message-ID: <three@x>"_s, QString(), u"Body"_s});
    ASSERT_EQ(mbox.GetCount(), 3);
    ASSERT_TRUE(mbox.Save(error)) << error.toStdString();

    TLumMboxOld back;
    ASSERT_TRUE(back.LoadFromFile(file, error));
    EXPECT_EQ(back.Lines, mbox.Lines);
    EXPECT_EQ(back.UniqueIds, mbox.UniqueIds);
    EXPECT_EQ(back.GetHeader(2).last(), u"Message-ID: <three@x>"_s);

    TLumMboxOld missing;
    EXPECT_FALSE(missing.LoadFromFile(dir.filePath(u"none.mbox"_s), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(missing.GetCount(), 0);
}
