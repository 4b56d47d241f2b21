/*
 * Checks how the source and application options keep their values when saved, reloaded, copied and
 * compared, mostly for the OAuth token list. A token goes from OauthSetTokens into a line of
 * OauthList, from there into the protected form that PersistentToBytes writes, and back through
 * PersistentFromBytes and OauthGetTokens. Tests that save tokens first open a TScopedUserHome,
 * because lines protected under one home cannot be read under another.
 */
#include "LumSecretStore.h"
#include "LumTestSupport.h"
#include "uLumNotify.h"
#include "uLumParameters.h"
#include "uLumParametersTestKit.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::EntryNames;
using LumTest::EntryTexts;

namespace {

// Builds the moment in UTC, so the seconds expected in the token lines do not depend on the time
// zone of the machine.
TDateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Source: the three properties with a declared default

TEST(LumSourceOptions, DeclaredDefaultsAreLeftOutWhileTrueAndLoadAsTrue)
{
    TLumSourceOptions fresh;
    const QByteArray bytes = PersistentToBytes(fresh);
    const QStringList names = EntryNames(bytes);
    for (const QString &name : {u"IndexMessages"_s, u"OneEmailPerThread"_s, u"IncludeThreadedReplies"_s})
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
    // ForceOnline also starts as true but is written all the same: starting as true is not enough
    // for an entry to be left out.
    EXPECT_TRUE(EntryTexts(bytes).contains(u"ForceOnline=True"_s));

    TLumSourceOptions loaded;
    // Set against the saved value, so the true found after loading must come from the bytes and
    // not from the new object.
    loaded.ForceOnline = false;
    PersistentFromBytes(bytes, loaded);
    EXPECT_TRUE(loaded.IndexMessages);
    EXPECT_TRUE(loaded.OneEmailPerThread);
    EXPECT_TRUE(loaded.IncludeThreadedReplies);
    EXPECT_TRUE(loaded.ForceOnline);

    // False has to be written for these three, since a missing entry is read as true.
    TLumSourceOptions off;
    off.IndexMessages = false;
    off.OneEmailPerThread = false;
    off.IncludeThreadedReplies = false;
    const QStringList offTexts = EntryTexts(PersistentToBytes(off));
    EXPECT_TRUE(offTexts.contains(u"IndexMessages=False"_s));
    EXPECT_TRUE(offTexts.contains(u"OneEmailPerThread=False"_s));
    EXPECT_TRUE(offTexts.contains(u"IncludeThreadedReplies=False"_s));
    TLumSourceOptions back;
    PersistentFromBytes(PersistentToBytes(off), back);
    EXPECT_FALSE(back.IndexMessages);
    EXPECT_FALSE(back.OneEmailPerThread);
    EXPECT_FALSE(back.IncludeThreadedReplies);
}

TEST(LumSourceOptions, AssignSharesTheApplicationOptionsAndNothingElse)
{
    TLumGlobalOptions globals;
    TLumSourceOptions source;
    source.Globaloptions = &globals;
    source.Filters.Mail.From = u"boss"_s;
    TLumSourceOptions copy;
    // Through the base, as a caller holding any settings object would.
    static_cast<TLumOptionGroup &>(copy).Assign(source);
    EXPECT_EQ(copy.Globaloptions, &globals);
    EXPECT_EQ(copy.Filters.Mail.From, u"boss"_s);
    // Filters was copied by value, unlike the Globaloptions pointer, so a change in the copy must
    // not reach the source.
    copy.Filters.Mail.From = u"other"_s;
    EXPECT_EQ(source.Filters.Mail.From, u"boss"_s);
    // The reference is not saved.
    TLumSourceOptions loaded;
    PersistentFromBytes(PersistentToBytes(source), loaded);
    EXPECT_EQ(loaded.Globaloptions, nullptr);
}

// ---------------------------------------------------------------------------------------------
// OAuth token list

TEST(LumOauthTokens, SetWritesOneLinePerNameReplacingInPlace)
{
    // A line has the form name=refresh:access~seconds, with seconds counted from 1970 in UTC. The
    // third call finds the first line although the case of the name differs, takes over the new
    // spelling and keeps the position. Its expiry of 1.6 seconds is rounded to 2, not cut to 1.
    TLumGlobalOptions g;
    g.OauthSetTokens(u"first@example.org"_s, u"r1"_s, u"a1"_s, Utc(2024, 3, 5, 14, 30, 5));
    g.OauthSetTokens(u"GoogleDrive"_s, u"r2"_s, u"a2"_s, Utc(1970, 1, 1));
    g.OauthSetTokens(u"FIRST@example.org"_s, u"r3"_s, u"a3"_s, Utc(1970, 1, 1, 0, 0, 1, 600));
    EXPECT_EQ(g.OauthList, (QStringList{u"FIRST@example.org=r3:a3~2"_s, u"GoogleDrive=r2:a2~0"_s}));
    // 2208988800 is above 2147483647, the largest signed 32-bit number, so this line needs 64-bit
    // seconds.
    g.OauthSetTokens(u"late"_s, u"r"_s, u"a"_s, Utc(2040, 1, 1));
    EXPECT_EQ(g.OauthList.last(), u"late=r:a~2208988800"_s);
}

namespace {

struct TTokenCase
{
    // Also the suffix of the test name, so it must be unique and hold only letters and digits.
    const char *Name;
    QStringList Lines;
    QString Ask;
    bool Found;
    // Expected output for a missing name too: both texts are then emptied, while the expiry keeps
    // what the caller had in it.
    QString Refresh;
    QString Access;
    TDateTime Expire; // -1: left unchanged
};

// Found by googletest through argument-dependent lookup, so a failing case is reported by its name
// instead of a dump of its bytes.
void PrintTo(const TTokenCase &c, std::ostream *os)
{
    *os << c.Name;
}

class LumOauthGet : public testing::TestWithParam<TTokenCase>
{
};

} // namespace

TEST_P(LumOauthGet, ReadsTheLineOfTheName)
{
    const TTokenCase &c = GetParam();
    TLumGlobalOptions g;
    g.OauthList = c.Lines;
    // Start values that no case expects, so an output that OauthGetTokens fails to set shows up as
    // "stale".
    QString refresh = u"stale"_s, access = u"stale"_s;
    TDateTime expire = -1;
    EXPECT_EQ(g.OauthGetTokens(c.Ask, refresh, access, expire), c.Found);
    EXPECT_EQ(refresh, c.Refresh);
    EXPECT_EQ(access, c.Access);
    // A TDateTime counts days, so 1e-9 is less than a tenth of a millisecond.
    EXPECT_NEAR(expire, c.Expire, 1e-9);
}

// The cases fix how a line is cut: at the first "=", then at the first ":", with the expiry after
// "~". So "acc=re:fresh:tok~0" gives refresh "re" and access "fresh:tok". A line without "~" gives
// TDateTime 0, while an unreadable number counts as 0 seconds and gives 1970-01-01. In the last
// case -2209161600 seconds are -25569 days, which leads from 1970 back to 1899-12-30, the zero of
// TDateTime.
INSTANTIATE_TEST_SUITE_P(
    Lines, LumOauthGet,
    testing::Values(
        TTokenCase{
            "Plain", {u"a=r:t~1709649005"_s}, u"a"_s, true, u"r"_s, u"t"_s, Utc(2024, 3, 5, 14, 30, 5)},
        TTokenCase{"NameCaseIgnoredFirstMatchCounts",
                   {u"x=0:0~0"_s, u"Acc=first:t1~0"_s, u"acc=second:t2~0"_s},
                   u"ACC"_s,
                   true,
                   u"first"_s,
                   u"t1"_s,
                   Utc(1970, 1, 1)},
        TTokenCase{"Missing", {u"other=r:t~0"_s, u"noequals"_s}, u"acc"_s, false, QString(), QString(), -1},
        TTokenCase{"NoTildeGivesTheWholeRestAndNoExpiry",
                   {u"acc=r:tok:en"_s},
                   u"acc"_s,
                   true,
                   u"r"_s,
                   u"tok:en"_s,
                   0},
        TTokenCase{
            "ExpiryNotANumberIs1970", {u"acc=r:t~soon"_s}, u"acc"_s, true, u"r"_s, u"t"_s, Utc(1970, 1, 1)},
        TTokenCase{"ColonInTheRefreshTokenCutsIt",
                   {u"acc=re:fresh:tok~0"_s},
                   u"acc"_s,
                   true,
                   u"re"_s,
                   u"fresh:tok"_s,
                   Utc(1970, 1, 1)},
        TTokenCase{"NoColonMeansNoRefreshToken",
                   {u"acc=tok~86400"_s},
                   u"acc"_s,
                   true,
                   QString(),
                   u"tok"_s,
                   Utc(1970, 1, 2)},
        TTokenCase{"EqualsInTheValueStaysInTheValue",
                   {u"acc=r=1:t=2~0"_s},
                   u"acc"_s,
                   true,
                   u"r=1"_s,
                   u"t=2"_s,
                   Utc(1970, 1, 1)},
        // 64-bit seconds: expiries after January 2038 stay in their year.
        TTokenCase{
            "ExpiryAfter2038", {u"acc=r:t~2208988800"_s}, u"acc"_s, true, u"r"_s, u"t"_s, Utc(2040, 1, 1)},
        TTokenCase{"BeforeTheEpoch", {u"acc=r:t~-2209161600"_s}, u"acc"_s, true, u"r"_s, u"t"_s, 0}),
    [](const testing::TestParamInfo<TTokenCase> &info) { return info.param.Name; });

TEST(LumOauthTokens, WhatIsSetIsReadBackToTheSecond)
{
    TLumGlobalOptions g;
    const TDateTime expiry = Utc(2031, 7, 9, 23, 59, 58);
    g.OauthSetTokens(u"user@example.org"_s, u"1//refresh"_s, u"ya29.access"_s, expiry);
    g.OauthSetTokens(u"none"_s, u"r"_s, u"a"_s, 0);
    QString refresh, access;
    TDateTime expire = 0;
    ASSERT_TRUE(g.OauthGetTokens(u"USER@example.org"_s, refresh, access, expire));
    EXPECT_EQ(refresh, u"1//refresh"_s);
    EXPECT_EQ(access, u"ya29.access"_s);
    // Half a second, expressed in days, because the line stores whole seconds.
    EXPECT_NEAR(expire, expiry, 0.5 / 86400);
    ASSERT_TRUE(g.OauthGetTokens(u"none"_s, refresh, access, expire));
    // expire still held the 2031 date from the call before, so this also shows that a zero expiry
    // is stored and overwrites the variable.
    EXPECT_NEAR(expire, 0, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// OAuth token list in the saved form

TEST(LumOauthSaved, NoTokenIsInClearAndAllComeBack)
{
    LumTest::TScopedUserHome home;
    TLumGlobalOptions g;
    g.OauthSetTokens(u"user@example.org"_s, u"refresh-secret"_s, u"access-secret"_s, Utc(2031, 1, 1));
    g.OauthSetTokens(u"GoogleDrive"_s, u"drive-refresh"_s, u"drive-access"_s, Utc(2031, 1, 2));
    const QByteArray bytes = PersistentToBytes(g);
    // "secret" and "drive-" each match a refresh and an access token. The account names are
    // searched as well, because the whole line is protected and not just its tokens.
    for (const char *plain : {"secret", "user@example.org", "drive-", "GoogleDrive"})
        EXPECT_FALSE(bytes.contains(plain)) << plain;

    TLumGlobalOptions loaded;
    PersistentFromBytes(bytes, loaded);
    EXPECT_EQ(loaded.OauthList, g.OauthList);
    EXPECT_TRUE(EqualPersistent(loaded, g));
    // Unchanged lines keep their saved form: saving again gives the same bytes.
    EXPECT_EQ(PersistentToBytes(loaded), bytes);
    // The saving object has to remember its protected lines too; protecting them anew would give
    // other bytes for the same tokens.
    EXPECT_EQ(PersistentToBytes(g), bytes);

    loaded.OauthSetTokens(u"GoogleDrive"_s, u"drive-refresh"_s, u"drive-access-2"_s, Utc(2031, 1, 2));
    EXPECT_FALSE(EqualPersistent(loaded, g));
}

TEST(LumOauthSaved, AListSavedBeforeProtectionIsReadAndThenProtected)
{
    LumTest::TScopedUserHome home;
    // OauthList.Strings = ["acc=r:t~0"], unprotected; then UseLocalStorage True.
    QByteArray b("\x01\x11OauthList.Strings\x01\x06\x09"
                 "acc=r:t~0");
    // The zero that ends the list is appended separately, because a QByteArray made from a C
    // string stops at the first zero byte. The literal above is split after \x09 since a hex
    // escape would otherwise swallow the letters "acc" as further digits.
    b += '\0';
    b += QByteArray("\x0FUseLocalStorage\x09");
    b += '\0';
    TLumGlobalOptions g;
    PersistentFromBytes(b, g);
    EXPECT_EQ(g.OauthList, QStringList{u"acc=r:t~0"_s});
    EXPECT_TRUE(g.UseLocalStorage);
    const QByteArray again = PersistentToBytes(g);
    EXPECT_FALSE(again.contains("acc=r"));
}

TEST(LumOauthSaved, LinesOfAnotherUsersKeyAreLeftOutAndTheUserIsTold)
{
    // Declared outside the block so the bytes outlive the first home; the second home then has a
    // different key.
    QByteArray bytes;
    {
        LumTest::TScopedUserHome home;
        TLumGlobalOptions g;
        g.OauthSetTokens(u"acc"_s, u"refresh-of-first"_s, u"access"_s, 0);
        bytes = PersistentToBytes(g);
    }
    LumTest::TScopedUserHome other;
    QStringList told;
    const TUserMessageHandler previous = SetUserMessageHandler([&told](const QString &t) { told.append(t); });
    TLumGlobalOptions g;
    PersistentFromBytes(bytes, g);
    // Put back before the assertions: ASSERT_EQ can leave the test early, and the handler refers
    // to the local list told.
    SetUserMessageHandler(previous);
    EXPECT_TRUE(g.OauthList.isEmpty());
    ASSERT_EQ(told.size(), 1);
    // The message may report the loss but must not reveal the token.
    EXPECT_FALSE(told[0].contains(u"refresh-of-first"_s));
}

TEST(LumOauthSaved, AValueThatIsNotATextListIsSkippedAndReadingGoesOn)
{
    LumTest::TScopedUserHome home;
    // The entry holds the number 5 where a list is expected. The reader must step over exactly
    // that value to find UseLocalStorage behind it, and must leave the existing OauthList alone.
    QByteArray b("\x01\x11OauthList.Strings\x02\x05\x0FUseLocalStorage\x09");
    b += '\0';
    TLumGlobalOptions g;
    g.OauthList = {u"kept=r:t~0"_s};
    PersistentFromBytes(b, g);
    EXPECT_EQ(g.OauthList, QStringList{u"kept=r:t~0"_s});
    EXPECT_TRUE(g.UseLocalStorage);
}

TEST(LumGlobalOptionsTokens, TokenListsCompareByTheirPlainLines)
{
    LumTest::TScopedUserHome home;
    TLumGlobalOptions a, b;
    a.OauthSetTokens(u"first@example.org"_s, u"r1"_s, u"a1"_s, 0);
    b.OauthSetTokens(u"first@example.org"_s, u"r1"_s, u"a1"_s, 0);
    // Each saved separately, with its own nonce: the saved bytes differ, the settings do not.
    EXPECT_NE(PersistentToBytes(a), PersistentToBytes(b));
    EXPECT_TRUE(EqualPersistent(a, b));
    b.OauthSetTokens(u"first@example.org"_s, u"r2"_s, u"a1"_s, 0);
    EXPECT_FALSE(EqualPersistent(a, b));
}
