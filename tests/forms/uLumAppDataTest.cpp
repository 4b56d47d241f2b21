/*
 * Checks that settings objects save to an exact tagged byte stream, load back from it, and fall
 * back to defaults when a file is damaged, and that stored window positions are put back correctly
 * on various monitor layouts. Helper functions build the expected streams by hand, so the writer
 * under test is not compared with its own output. The fixture gives each test a home folder and
 * diverts user messages and retry waits into lists that the tests inspect. A separate Free Pascal
 * program reads the same files as a second opinion. Two pieces of global state, the shared common
 * settings pointer and the installed desktop, have to be reset when a test ends.
 */
#include "uLumAppData.h"

#include "LumTestSupport.h"
#include "uLumActionBase.h"
#include "uLumNotify.h"
#include "uLumRegFolders.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumPlatform::TLumMonitor;
using LumPlatform::TLumWindowState;

namespace {

// ---- The property-stream tags, written by hand ----

QByteArray Name(const char *name)
{
    // One length byte precedes the characters, so a name can have at most 255 bytes. "Theme"
    // becomes 05 54 68 65 6D 65.
    const QByteArray n(name);
    return QByteArray(1, char(n.size())) + n;
}

// Picks the narrowest of three encodings, because the writer is expected to do the same and the
// streams are compared byte for byte. Multi-byte values go low byte first: 9 gives 02 09, 465
// (0x01D1) gives 03 D1 01, and -1280 gives 03 00 FB.
QByteArray Int(int v)
{
    QByteArray b;
    if (v >= -128 && v <= 127) {
        b.append('\x02');
        b.append(char(qint8(v)));
    } else if (v >= -32768 && v <= 32767) {
        b.append('\x03');
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    } else {
        // Values beyond 16 bits take four bytes: 2000000000 (0x77359400) gives 04 00 94 35 77.
        b.append('\x04');
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    }
    return b;
}

// A Boolean has no payload: the tag byte itself is the value.
QByteArray Bool(bool v)
{
    return QByteArray(1, v ? '\x09' : '\x08');
}

// Enum values are stored by identifier, not by ordinal, so renaming an enumerator changes the file
// format while reordering the enum does not alter these bytes.
QByteArray Ident(const char *ident)
{
    return QByteArray(1, '\x07') + Name(ident);
}

// Same length-prefixed form as a name, with a tag in front. An empty text is therefore the two
// bytes 06 00.
QByteArray Text(const char *text)
{
    return QByteArray(1, '\x06') + Name(text);
}

// The name carries no tag of its own. A zero byte in the place of a name's length is what ends a
// run of entries.
QByteArray Entry(const char *name, const QByteArray &value)
{
    return Name(name) + value;
}

// The expected stream of an untouched TAppDataCommon. The order of the entries counts as much as
// their values, since the whole array is compared; a new persistent property or a changed default
// has to be added here at its place in the writer's order.
QByteArray DefaultCommonBytes()
{
    QByteArray b("\x01", 1);
    b += Entry("DoubleClickOpensDefaultMailClient", Bool(false));
    // EmptyImagesCache holds its declared default: left out
    b += Entry("Firewall.AutoDetect", Bool(true));
    b += Entry("Firewall.FirewallType", Ident("ftNone"));
    b += Entry("Firewall.Port", Int(0));
    b += Entry("Locale", Int(9));
    b += Entry("Theme", Text("Foggy"));
    b += Entry("LocalStorageZIPOptions.Compress", Bool(false));
    b += Entry("LocalStorageZIPOptions.CompressionLevel", Ident("zclNormal"));
    b += Entry("LocalStorageZIPOptions.EncryptionMethod", Ident("zemNone"));
    b += Entry("SMTP.ImapAuthMechanism", Ident("iamUserPassword"));
    b += Entry("SMTP.Port", Int(465));
    b += Entry("SMTP.UseSSL", Bool(true));
    b += Entry("DisplayOnlineHelp", Bool(true));
    // A list opens with 01 and closes with 00, and its items are tagged values without names. The
    // six empty texts are the six default slots of OAuthList.
    QByteArray lines("\x01", 1);
    for (int i = 0; i < 6; ++i)
        lines += QByteArray("\x06\x00", 2);
    // The explicit length is needed: built from the pointer alone, QByteArray would stop at the
    // zero and append nothing.
    lines += QByteArray("\x00", 1);
    b += Entry("OAuthList.Strings", lines);
    b += Entry("Proxy.AuthScheme", Ident("pasBasic"));
    b += Entry("Proxy.AutoDetect", Bool(true));
    b += Entry("Proxy.Port", Int(80));
    b += Entry("Proxy.SSLtype", Ident("pstAutomatic"));
    b += Entry("RunLog", Bool(false));
    b += QByteArray("\x00", 1);
    return b;
}

// Plain numbers for one placement, in the order the stream stores them, not as left, top, width,
// height. {600, -1280, 1, 100, 800, 0} is an 800 by 600 window at (-1280, 100) on monitor 1.
struct TPlacementValues
{
    int Height, Left, Monitor, Top, Width, WindowState;
};

// Chosen to cover one-byte and two-byte integers, a negative position, a maximized state (2) and
// an all-zero placement, which still has to be written out in full.
const TPlacementValues kThree[]
    = {{600, -1280, 1, 100, 800, 0}, {480, 10, 0, 20, 640, 2}, {0, 0, 0, 0, 0, 0}};

// Sets the capacity first so that the list has a slot for each index, then hands ownership of each
// new placement to data. The values pointer must cover count elements; with count 0 it is not
// read.
void PutPlacements(TAppDataBase &data, const TPlacementValues *values, int count)
{
    data.SetWinCapacity(count);
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<TWindowsPlacement>();
        p->Height = values[i].Height;
        p->Left = values[i].Left;
        p->Monitor = values[i].Monitor;
        p->Top = values[i].Top;
        p->Width = values[i].Width;
        p->WindowState = values[i].WindowState;
        data.SetWinPlacement(i, std::move(p));
    }
}

// Expected stream of a Quarnel object with ReadingPane, TargetFolder and the kThree placements set
// and the rest at its defaults. Callers have to set exactly these, or the comparison fails. The
// common settings are not part of it, as they go to a file of their own.
QByteArray QuarnelThreePlacementBytes()
{
    QByteArray b("\x01", 1);
    // The capacity comes ahead of the list: reading it resizes the placements, and the list entry
    // then fills them.
    b += Entry("WinCapacity", Int(3));
    b += Entry("DownloadImages", Bool(false));
    b += Entry("EmailSourceType", Ident("stiOther"));
    b += Entry("FoldersPaneVisible", Bool(false));
    b += Entry("NavigationPane", Ident("npNormal"));
    b += Entry("ReaderDefaultContent", Ident("ctText"));
    b += Entry("ReadingPane", Ident("rpRight"));
    b += Entry("SourceConnectionStatus", Ident("scsDisconnected"));
    b += Entry("TargetFolder", Text("/home/u/Mail"));
    QByteArray list("\x01", 1);
    list += Int(3);
    // The placements follow the count as a flat run of six integers each, with no marker between
    // them, so three placements make 1 + 18 = 19 values. The first one starts 03 58 02 (600), 03
    // 00 FB (-1280), 02 01.
    for (const TPlacementValues &p : kThree)
        list += Int(p.Height) + Int(p.Left) + Int(p.Monitor) + Int(p.Top) + Int(p.Width) + Int(p.WindowState);
    list += QByteArray("\x00", 1);
    b += Entry("WinPlacementList", list);
    b += QByteArray("\x00", 1);
    return b;
}

// gtest builds a new fixture object for each test, so the recorded messages and waits start empty.
// Inside a test that loops over cases they have to be cleared by hand.
class AppDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_previousHandler = SetUserMessageHandler([this](const QString &text) { m_messages.append(text); });
        // The replacement only notes the requested milliseconds and returns, so a load that
        // retries costs no real time and the tests can check how often it waited.
        TAppDataStream::SetLoadRetryWait([this](int ms) { m_waits.append(ms); });
        // Drops a pointer that an earlier test may have left to an object that is gone by now.
        gAppDataCommon = nullptr;
    }
    void TearDown() override
    {
        // Both hooks captured this fixture, so they must be replaced before it is destroyed; a
        // later call would otherwise write into dead lists.
        TAppDataStream::SetLoadRetryWait({});
        SetUserMessageHandler(m_previousHandler);
        gAppDataCommon = nullptr;
    }

    // Creates the folder, parents included, and returns its path without a trailing slash. An
    // existing folder is accepted.
    QString Folder(const QString &name) const
    {
        const QString path = m_home.Path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    LumTest::TScopedUserHome m_home;
    TUserMessageHandler m_previousHandler;
    QStringList m_messages;
    QList<int> m_waits;
};

} // namespace

// The saved bytes of a default suite settings object and of Quarnel's settings with three
// placements (one at a negative position), entry by entry from the tag table.
TEST_F(AppDataTest, WritesTheGoldenBytes)
{
    TAppDataCommon common;
    EXPECT_EQ(common.SaveToStream().toHex().toUpper(), DefaultCommonBytes().toHex().toUpper());

    // The braces matter: with QString() in their place this line would declare a function instead
    // of an object.
    TAppDataQuarnel quarnel(QString{});
    quarnel.ReadingPane = TReadingPane::rpRight;
    quarnel.TargetFolder = u"/home/u/Mail"_s;
    PutPlacements(quarnel, kThree, 3);
    // Hex text instead of raw bytes makes a mismatch readable in the test output.
    EXPECT_EQ(quarnel.SaveToStream().toHex().toUpper(), QuarnelThreePlacementBytes().toHex().toUpper());

    // The file is the stream in base64, as job files are.
    const QString file = Folder(u"q"_s) + u"/Settings.txt"_s;
    quarnel.SaveToFile(file);
    EXPECT_EQ(LumTest::ReadFileBytes(file), EncodeActionText(QuarnelThreePlacementBytes()));
}

TEST_F(AppDataTest, ReadsBackWhatItSaved)
{
    const QString folder = Folder(u"prog"_s);
    {
        // The inner block ends this object before the file is read, because its destructor saves
        // as well and must not run after the load.
        TAppDataQuarnel saved(folder);
        saved.DownloadImages = true;
        saved.EmailSourceType = TSourceTargetItem::stiMailSrcThunderbird;
        saved.NavigationPane = TNavigationPane::npOff;
        saved.ReaderDefaultContent = TContentType::ctHtml;
        saved.SourceConnectionStatus = TSourceConnectionStatus::scsConnected;
        saved.Common().Theme = u"Midnight"_s;
        saved.Common().EmptyImagesCache = true;
        // 1031 (0x0407) does not fit in one signed byte, so this also takes the two-byte integer
        // through a round trip.
        saved.Common().Locale = 1031;
        saved.Common().MailAccount.EmailAddress = u"me@example.org"_s;
        saved.Common().OAuthList[2] = u"gmail=refresh:access~1700000000"_s;
        PutPlacements(saved, kThree, 3);
        saved.SaveSettings();
    }
    TAppDataQuarnel loaded(folder);
    loaded.LoadSettings();
    // The global pointer has to refer to the common settings of the object now in use, not to
    // those of the one destroyed above.
    EXPECT_EQ(gAppDataCommon, &loaded.Common());
    EXPECT_TRUE(loaded.DownloadImages);
    EXPECT_EQ(loaded.EmailSourceType, TSourceTargetItem::stiMailSrcThunderbird);
    EXPECT_EQ(loaded.NavigationPane, TNavigationPane::npOff);
    EXPECT_EQ(loaded.ReaderDefaultContent, TContentType::ctHtml);
    EXPECT_EQ(loaded.SourceConnectionStatus, TSourceConnectionStatus::scsConnected);
    EXPECT_EQ(loaded.Common().Theme, u"Midnight"_s);
    EXPECT_TRUE(loaded.Common().EmptyImagesCache);
    EXPECT_EQ(loaded.Common().Locale, 1031);
    EXPECT_EQ(loaded.Common().MailAccount.EmailAddress, u"me@example.org"_s);
    // The default object already has six slots. Still six after loading means the stored strings
    // replaced them; appending would give twelve.
    EXPECT_EQ(loaded.Common().OAuthList.size(), 6);
    EXPECT_EQ(loaded.Common().OAuthList[2], u"gmail=refresh:access~1700000000"_s);
    // Fatal on failure, because the loop below dereferences each placement.
    ASSERT_EQ(loaded.WinPlacementCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const TWindowsPlacement *p = loaded.GetWinPlacement(i);
        EXPECT_EQ(p->Left, kThree[i].Left) << i;
        EXPECT_EQ(p->Height, kThree[i].Height) << i;
        EXPECT_EQ(p->WindowState, kThree[i].WindowState) << i;
    }
    EXPECT_TRUE(EqualPersistent(loaded.Common(), *gAppDataCommon));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u'\n').toStdString();
}

TEST_F(AppDataTest, SecretsAreNotInTheFileInClear)
{
    const QString folder = Folder(u"prog"_s);
    const QStringList secrets
        = {u"fw-pass-1"_s, u"proxy-pass-2"_s, u"smtp-pass-3"_s, u"zip-pass-4"_s, u"refresh-tok-5"_s};
    {
        TAppDataQuarnel saved(folder);
        saved.Common().Firewall.Password = secrets[0];
        saved.Common().Proxy.Password = secrets[1];
        saved.Common().SMTP.Password = secrets[2];
        saved.Common().LocalStorageZIPOptions.Password = secrets[3];
        saved.Common().OAuthList[0] = u"gmail="_s + secrets[4];
        saved.SaveSettings();
    }
    // The base64 layer is removed first. Searching the file text itself would miss a password even
    // if it had been stored unprotected.
    const QByteArray stream = DecodeActionText(LumTest::ReadFileBytes(TAppDataBase::CommonSettingsFile()));
    // An empty stream contains no secret either, and the checks below would then pass without
    // proving anything.
    ASSERT_FALSE(stream.isEmpty());
    for (const QString &s : secrets)
        EXPECT_FALSE(stream.contains(s.toUtf8())) << s.toStdString();

    TAppDataQuarnel loaded(folder);
    loaded.LoadSettings();
    // The values must come back intact, which shows that they were stored in a recoverable form
    // and not just left out of the file.
    EXPECT_EQ(loaded.Common().Firewall.Password, secrets[0]);
    EXPECT_EQ(loaded.Common().Proxy.Password, secrets[1]);
    EXPECT_EQ(loaded.Common().SMTP.Password, secrets[2]);
    EXPECT_EQ(loaded.Common().LocalStorageZIPOptions.Password, secrets[3]);
    EXPECT_EQ(loaded.Common().OAuthList[0], u"gmail="_s + secrets[4]);
}

// A damaged or foreign file leaves the defaults (not a mix), tells the user, and is kept aside so
// that the next save cannot replace it.
TEST_F(AppDataTest, UnreadableFileGivesDefaultsAndIsKeptAside)
{
    QByteArray truncated;
    {
        TAppDataCommon changed;
        changed.DoubleClickOpensDefaultMailClient = true; // the first entry
        changed.Theme = u"Slate"_s;
        const QByteArray full = changed.SaveToStream();
        // The first entry survives the cut with a changed value. A loader that applied entries
        // while reading would leave it set and fail the comparison with the defaults, so the load
        // has to be all or nothing.
        truncated = full.left(full.size() / 2);
    }
    struct TCase
    {
        const char *What;
        QByteArray FileBytes;
    };
    // The inputs fail at different depths: the second is valid base64 but its first byte is not
    // the 01 that opens a stream, while the third starts correctly and breaks off midway.
    const TCase cases[] = {
        {"text that is no base64 stream", QByteArray("This is not a settings file.\r\n")},
        {"another format",
         EncodeActionText(QByteArray(QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) + QByteArray(100, 0x7f)))},
        {"a truncated stream", EncodeActionText(truncated)},
        {"binary noise", QByteArray("\xff\xfe\x00\x01\x02\x80", 6)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // The cases share one fixture, so what the previous round recorded has to go before this
        // round is counted.
        m_messages.clear();
        m_waits.clear();
        const QString folder = Folder(QString::fromLatin1(c.What).replace(u' ', u'_'));
        const QString common = TAppDataBase::CommonSettingsFile();
        // The previous round left a freshly saved common file here.
        QFile::remove(common);
        LumTest::WriteFileBytes(common, c.FileBytes);

        TAppDataQuarnel data(folder);
        data.LoadSettings();
        TAppDataCommon defaults;
        EXPECT_TRUE(EqualPersistent(data.Common(), defaults))
            << FirstDifferentProperty(data.Common(), defaults).toStdString();
        // Waits fall only between attempts, so three attempts leave two entries and the last
        // failure is reported without a further delay.
        EXPECT_EQ(m_waits, (QList<int>{500, 500})); // three attempts
        // One message for the whole load, not one for each attempt.
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_TRUE(m_messages[0].contains(common)) << m_messages[0].toStdString();

        // Kept under another name; the next save writes a fresh file beside it.
        EXPECT_FALSE(QFileInfo::exists(common));
        const QStringList aside
            = QDir(GetCommonSettingsFolder()).entryList({u"CommonSettings.txt.unreadable-*"_s});
        ASSERT_EQ(aside.size(), 1);
        // The file set aside must hold the original bytes, so that its content can still be
        // recovered.
        EXPECT_EQ(LumTest::ReadFileBytes(GetCommonSettingsFolder() + aside[0]), c.FileBytes);
        data.SaveSettings();
        EXPECT_TRUE(QFileInfo::exists(common));
        // Removed so that the next round again finds exactly one file set aside.
        QFile::remove(GetCommonSettingsFolder() + aside[0]);
    }
}

TEST_F(AppDataTest, MissingAndEmptyFilesKeepTheDefaultsQuietly)
{
    TAppDataQuarnel data(Folder(u"none"_s));
    data.LoadSettings();
    // A file of zero bytes counts as having no settings, not as damaged: it causes neither a retry
    // nor a message, unlike the unreadable files in the test above.
    LumTest::WriteFileBytes(TAppDataBase::CommonSettingsFile(), QByteArray());
    data.LoadSettings();
    TAppDataCommon defaults;
    EXPECT_TRUE(EqualPersistent(data.Common(), defaults));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(m_waits.isEmpty());
}

TEST_F(AppDataTest, ObjectWithoutFolderUsesTheSuiteFileOnly)
{
    {
        TAppDataBase data(QString{});
        EXPECT_TRUE(data.FileName().isEmpty());
        data.Common().RunLog = true;
    } // the destructor saves
    // The full listing is compared, so a second file written beside the common one would fail the
    // test too.
    const QStringList common = QDir(GetCommonSettingsFolder()).entryList(QDir::Files);
    EXPECT_EQ(common, QStringList{u"CommonSettings.txt"_s});
    const QStringList settings = QDir(m_home.Path()).entryList({u"Settings.txt"_s}, QDir::Files);
    EXPECT_TRUE(settings.isEmpty());
    TAppDataBase again(QString{});
    again.LoadSettings();
    EXPECT_TRUE(again.Common().RunLog);
}

TEST_F(AppDataTest, DestructorSavesTheProgramKeys)
{
    const QString folder = Folder(u"dunmark"_s);
    {
        // No explicit save follows; leaving the block is what writes the file.
        TAppDataDunmark data(folder);
        data.Layout = u"Compact"_s;
        data.IconSize = 3;
    }
    TAppDataDunmark loaded(folder);
    loaded.LoadSettings();
    EXPECT_EQ(loaded.Layout, u"Compact"_s);
    EXPECT_EQ(loaded.IconSize, 3);
}

TEST_F(AppDataTest, SetWinCapacity)
{
    struct TCase
    {
        int Start;
        int Capacity;
    };
    // Growing, shrinking, no change, and emptying the list.
    const TCase cases[] = {{1, 3}, {5, 3}, {3, 3}, {2, 0}};
    for (const TCase &c : cases) {
        TAppDataQuarnel data(QString{});
        std::vector<TPlacementValues> values;
        // The height carries the index, so a lost or reordered placement shows up. Going from 5 to
        // 3 must leave 100, 101, 102; going from 1 to 3 must leave 100 followed by two zero
        // placements.
        for (int i = 0; i < c.Start; ++i)
            values.push_back({100 + i, i, 0, 0, 200 + i, 0});
        PutPlacements(data, values.data(), c.Start);
        data.SetWinCapacity(c.Capacity);
        EXPECT_EQ(data.WinCapacity(), c.Capacity);
        ASSERT_EQ(data.WinPlacementCount(), c.Capacity) << c.Start << "->" << c.Capacity;
        for (int i = 0; i < c.Capacity; ++i) {
            if (i < c.Start)
                EXPECT_EQ(data.GetWinPlacement(i)->Height, 100 + i); // kept in order
            else
                EXPECT_TRUE(*data.GetWinPlacement(i) == TWindowsPlacement()); // new ones are zero
        }
    }
}

TEST_F(AppDataTest, PlacementListOfTheFileReplacesTheObjects)
{
    const QString file = Folder(u"three"_s) + u"/Settings.txt"_s;
    LumTest::WriteFileBytes(file, EncodeActionText(QuarnelThreePlacementBytes()));

    TAppDataQuarnel data(QString{});
    // A new Quarnel object starts with one placement, so the file's three must replace it and not
    // be added to make four.
    ASSERT_EQ(data.WinPlacementCount(), 1);
    // 77 occurs nowhere in kThree, so a surviving old object would be noticed.
    data.GetWinPlacement(0)->Left = 77;
    data.LoadFromFile(file);
    ASSERT_EQ(data.WinPlacementCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(data.GetWinPlacement(i)->Left, kThree[i].Left);
    EXPECT_EQ(data.SaveToStream(), QuarnelThreePlacementBytes()); // count 3 again

    // An empty list writes no entry; a file without one leaves the list alone.
    TAppDataQuarnel empty(QString{});
    empty.SetWinCapacity(0);
    EXPECT_FALSE(empty.SaveToStream().contains("WinPlacementList"));
    const QString noList = Folder(u"nolist"_s) + u"/Settings.txt"_s;
    empty.SaveToFile(noList);
    data.LoadFromFile(noList);
    // WinCapacity 0 was read: the list follows it, as reading the capacity resizes the list.
    EXPECT_EQ(data.WinPlacementCount(), 0);
}

// Counts from a file are not trusted: an absurd capacity is ignored, a list shorter than its count
// changes nothing.
TEST_F(AppDataTest, AbsurdPlacementCountsAreRefused)
{
    struct TCase
    {
        const char *What;
        QByteArray Stream;
    };
    // Wraps entries in the opening 01 and the closing 00, so the streams are well formed and only
    // the counts in them are wrong.
    auto stream = [](const QByteArray &entries) -> QByteArray {
        return QByteArray("\x01", 1) + entries + QByteArray("\x00", 1);
    };
    QByteArray shortList("\x01", 1);
    // Announces 1000000 placements, which would need 6000000 integers, but supplies six. The
    // reader must compare the count with what is there before it changes its list.
    shortList += Int(1000000) + Int(1) + Int(2) + Int(3) + Int(4) + Int(5) + Int(6) + QByteArray("\x00", 1);
    const TCase cases[] = {
        {"huge capacity", stream(Entry("WinCapacity", Int(2000000000)))},
        {"negative capacity", stream(Entry("WinCapacity", Int(-5)))},
        {"list shorter than its count", stream(Entry("WinPlacementList", shortList))},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        TAppDataQuarnel data(QString{});
        data.SetWinCapacity(2);
        // A mark on the second placement: finding 11 afterwards shows that the objects were left
        // untouched, not rebuilt with the same count.
        data.GetWinPlacement(1)->Left = 11;
        data.LoadFromStream(c.Stream);
        EXPECT_EQ(data.WinCapacity(), 2);
        ASSERT_EQ(data.WinPlacementCount(), 2);
        EXPECT_EQ(data.GetWinPlacement(1)->Left, 11);
    }
}

// After LoadSettings every window the program asked for has a placement, even when the file (from
// an older run) held fewer; an index beyond the list gives a zero placement, not a crash.
TEST_F(AppDataTest, LoadSettingsKeepsTheProgramsPlacements)
{
    const QString folder = Folder(u"older"_s);
    {
        TAppDataQuarnel older(folder);
        TPlacementValues one{500, 40, 0, 30, 700, 0};
        PutPlacements(older, &one, 1);
        older.SaveSettings();
    }
    TAppDataQuarnel data(folder);
    // Must precede LoadSettings. The file says capacity 1, which on its own would shrink the list
    // to one, and the load has to bring it back up to the three requested here.
    data.SetWinCapacity(3);
    data.LoadSettings();
    ASSERT_EQ(data.WinPlacementCount(), 3);
    EXPECT_EQ(data.GetWinPlacement(0)->Left, 40);
    EXPECT_TRUE(*data.GetWinPlacement(2) == TWindowsPlacement());

    TWindowsPlacement *beyond = data.GetWinPlacement(7);
    ASSERT_NE(beyond, nullptr);
    EXPECT_TRUE(*beyond == TWindowsPlacement());
    // Writing to the placement returned for an index outside the list must neither lengthen the
    // list nor show up in the next such request: index -1 below reads 0 again, not 5.
    beyond->Left = 5;
    EXPECT_EQ(data.WinPlacementCount(), 3);
    EXPECT_EQ(data.GetWinPlacement(-1)->Left, 0);
}

// ---- Free Pascal's stream reader on both files ----

namespace {

// Without the peer program the test fails instead of being skipped. The failure is recorded as
// non-fatal, since a fatal gtest assertion cannot be used in a function that returns a value; the
// empty path then tells the caller to stop.
QString PeerPath()
{
#ifdef LUM_FPC_STREAM_PEER
    return QStringLiteral(LUM_FPC_STREAM_PEER);
#else
    ADD_FAILURE() << "the Free Pascal stream peer was not built: CMake found no fpc";
    return QString();
#endif
}

// Runs the peer on a copy of the file and returns its output, one line for each entry. On any
// failure it records the peer's error text and returns an empty list.
QStringList PeerDump(const QString &settingsFile, const QString &work)
{
    // The peer decodes the base64 text itself.
    const QString copy = work + u"/settings-copy.txt"_s;
    LumTest::WriteFileBytes(copy, LumTest::ReadFileBytes(settingsFile));
    QProcess p;
    p.start(PeerPath(), {u"dump64"_s, copy});
    // The wait gives up after 30 seconds and also returns false when the program could not be
    // started, so a missing or hanging peer ends up here too.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "peer failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    // Skipping empty parts drops the piece after the final line break, so the size of the list
    // equals the number of entries.
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST_F(AppDataTest, FreePascalReadsBothFiles)
{
    if (PeerPath().isEmpty())
        return;
    const QString folder = Folder(u"peer"_s);
    {
        TAppDataQuarnel data(folder);
        data.ReadingPane = TReadingPane::rpRight;
        data.TargetFolder = u"/home/u/Mail"_s;
        PutPlacements(data, kThree, 3);
        data.SaveSettings();
    }
    const QStringList common = PeerDump(TAppDataBase::CommonSettingsFile(), m_home.Path());
    // The 19 entries of DefaultCommonBytes; this number has to change together with that function.
    EXPECT_EQ(common.size(), 19);
    // The peer prints texts as hex: 46 6F 67 67 79 is "Foggy".
    EXPECT_TRUE(common.contains(u"Theme=text:466F676779"_s)) << common.join(u'\n').toStdString();
    EXPECT_TRUE(common.contains(u"SMTP.Port=int:465"_s));
    EXPECT_TRUE(common.contains(u"OAuthList.Strings=list:(text:,text:,text:,text:,text:,text:)"_s));
    EXPECT_TRUE(common.contains(u"Proxy.SSLtype=ident:pstAutomatic"_s));

    const QStringList own = PeerDump(folder + u"/Settings.txt"_s, m_home.Path());
    EXPECT_EQ(own.first(), u"WinCapacity=int:3"_s);
    EXPECT_TRUE(own.contains(u"ReadingPane=ident:rpRight"_s)) << own.join(u'\n').toStdString();
    EXPECT_EQ(own.last(),
              u"WinPlacementList=list:(int:3,int:600,int:-1280,int:1,int:100,int:800,int:0,"
              "int:480,int:10,int:0,int:20,int:640,int:2,int:0,int:0,int:0,int:0,int:0,int:0)"_s);
}

// ---- Window placements ----

namespace {

// Two monitors side by side, each with a panel at the bottom.
const QList<TLumMonitor> kTwoMonitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                         {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)}};
// A second monitor left of the primary one.
const QList<TLumMonitor> kLeftMonitor = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                         {QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 984)}};

} // namespace

// Left and Top both 0 mean centring on the whole monitor, not its work area: (1920-800)/2 = 560
// and (1080-600)/2 = 240. For a 2001 by 1081 window the halves of -81 and -1 become -40 and 0.
// Other positions are desktop coordinates, so 2000 lies on the monitor starting at 1920. A zero
// height discards the stored width as well. A maximized window takes the full rectangle of the
// monitor named by its number, wherever its normal position lies.
TEST(WindowPlacementTest, RestoreAlgorithm)
{
    struct TCase
    {
        const char *What;
        TPlacementValues Stored;
        QList<TLumMonitor> Monitors;
        bool RestoreSize;
        bool Apply;
        // Meaningful only when Apply is true. A window at left 3300 lies past the right edge at
        // 1920+1280 = 3200, and one with top 1045 lies below the work area that ends at 1040; both
        // are refused, and for the first this holds although it is maximized.
        QRect Bounds;
        TLumWindowState State;
        // RestorePlacement also writes the values it settled on back into the placement, such as
        // the centred position, the form's size, or monitor 0 in place of a missing monitor 5.
        TPlacementValues After;
    };
    const QSize current(640, 480);
    const TCase cases[] = {
        {"centred on the primary monitor",
         {600, 0, 0, 0, 800, 0},
         kTwoMonitors,
         true,
         true,
         QRect(560, 240, 800, 600),
         TLumWindowState::wsNormal,
         {600, 560, 0, 240, 800, 0}},
        {"centring truncates toward zero",
         {1081, 0, 0, 0, 2001, 0},
         kTwoMonitors,
         true,
         true,
         QRect(-40, 0, 2001, 1081),
         TLumWindowState::wsNormal,
         {1081, -40, 0, 0, 2001, 0}},
        {"RestoreSize False keeps the form's size",
         {100, 100, 0, 100, 100, 0},
         kTwoMonitors,
         false,
         true,
         QRect(100, 100, 640, 480),
         TLumWindowState::wsNormal,
         {480, 100, 0, 100, 640, 0}},
        {"no stored size takes the form's",
         {0, 50, 0, 60, 900, 0},
         kTwoMonitors,
         true,
         true,
         QRect(50, 60, 640, 480),
         TLumWindowState::wsNormal,
         {480, 50, 0, 60, 640, 0}},
        {"on the second monitor",
         {500, 2000, 1, 100, 700, 1},
         kTwoMonitors,
         true,
         true,
         QRect(2000, 100, 700, 500),
         TLumWindowState::wsMinimized,
         {500, 2000, 1, 100, 700, 1}},
        {"on a monitor left of the primary",
         {500, -1000, 1, 100, 700, 0},
         kLeftMonitor,
         true,
         true,
         QRect(-1000, 100, 700, 500),
         TLumWindowState::wsNormal,
         {500, -1000, 1, 100, 700, 0}},
        {"touching no work area: left alone",
         {500, 3300, 1, 100, 700, 2},
         kTwoMonitors,
         true,
         false,
         QRect(),
         TLumWindowState::wsNormal,
         {500, 3300, 1, 100, 700, 2}},
        {"only in the panel strip: left alone",
         {30, 100, 0, 1045, 400, 0},
         {kTwoMonitors[0]},
         true,
         false,
         QRect(),
         TLumWindowState::wsNormal,
         {30, 100, 0, 1045, 400, 0}},
        {"maximized on a missing monitor goes to monitor 0",
         {500, 100, 5, 100, 700, 2},
         kTwoMonitors,
         true,
         true,
         QRect(0, 0, 1920, 1080),
         TLumWindowState::wsMaximized,
         {500, 100, 0, 100, 700, 2}},
        {"maximized on monitor 1",
         {500, 100, 1, 100, 700, 2},
         kTwoMonitors,
         true,
         true,
         QRect(1920, 0, 1280, 1024),
         TLumWindowState::wsMaximized,
         {500, 100, 1, 100, 700, 2}},
        {"no monitors: nothing",
         {500, 0, 0, 0, 700, 0},
         {},
         true,
         false,
         QRect(),
         TLumWindowState::wsNormal,
         {500, 0, 0, 0, 700, 0}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        TWindowsPlacement p;
        p.Height = c.Stored.Height;
        p.Left = c.Stored.Left;
        p.Monitor = c.Stored.Monitor;
        p.Top = c.Stored.Top;
        p.Width = c.Stored.Width;
        p.WindowState = c.Stored.WindowState;
        const TPlacementRestore r = RestorePlacement(p, current, c.RestoreSize, c.Monitors);
        EXPECT_EQ(r.Apply, c.Apply);
        if (c.Apply) {
            EXPECT_EQ(r.Bounds, c.Bounds);
            EXPECT_EQ(r.State, c.State);
        }
        EXPECT_EQ(p.Height, c.After.Height);
        EXPECT_EQ(p.Left, c.After.Left);
        EXPECT_EQ(p.Monitor, c.After.Monitor);
        EXPECT_EQ(p.Top, c.After.Top);
        EXPECT_EQ(p.Width, c.After.Width);
    }
}

namespace {

// A window as the window system would report it, recording what was done to it.
class TFakeForm : public LumPlatform::TLumForm
{
public:
    // Both rectangles start out equal, as for a window that is not maximized. A test sets Normal
    // separately to imitate one that is.
    explicit TFakeForm(QRect bounds)
        : Rect(bounds)
        , Normal(bounds)
    {}

    bool HasWindow() const override { return true; }
    QRect Bounds() const override { return Rect; }
    // Changes only the current rectangle; Normal keeps its value.
    void SetBounds(const QRect &bounds) override
    {
        Rect = bounds;
        Calls.append(u"bounds"_s);
    }
    QRect NormalBounds() const override { return Normal; }
    TLumWindowState WindowState() const override { return State; }
    // Does not resize the form, unlike a real window system might, so the final rectangle comes
    // only from SetBounds calls.
    void SetWindowState(TLumWindowState state) override
    {
        State = state;
        Calls.append(u"state"_s);
    }
    bool IsEnabled() const override { return true; }
    void SetEnabled(bool) override {}
    void Show() override {}
    void Activate() override {}
    void NotifyActivation(bool) override {}
    void SetUpdatesEnabled(bool) override {}
    void Repaint() override {}
    QImage Grab(bool) const override { return {}; }

    // Public so that a test can set up the starting situation directly, without leaving entries in
    // Calls.
    QRect Rect;
    QRect Normal;
    TLumWindowState State = TLumWindowState::wsNormal;
    // Names of the changing calls in the order they arrived; an empty list proves that the form
    // was not touched.
    QStringList Calls;
};

// Supplies the fixed two-monitor layout and ignores the other requests, so the results do not
// depend on the machine running the test.
class TFakeDesktop : public LumPlatform::TLumDesktop
{
public:
    QList<LumPlatform::TLumForm *> TopLevelForms() const override { return {}; }
    LumPlatform::TLumForm *MainForm() const override { return nullptr; }
    QList<TLumMonitor> Monitors() const override { return kTwoMonitors; }
    void SetBusyCursor(bool) override {}
    void BringToFront() override {}
    void ProcessPendingEvents() override {}
    void SendKey(int, int, bool) override {}
};

} // namespace

TEST(WindowPlacementTest, SaveAndRestoreAForm)
{
    TFakeDesktop desktop;
    // The desktop is a local object registered globally, so it has to be unregistered at the end
    // of the test, before it goes out of scope.
    LumPlatform::InstallDesktop(&desktop);

    // A maximized window on the second monitor keeps its normal rectangle.
    TFakeForm form(QRect(1920, 0, 1280, 1024));
    form.Normal = QRect(2000, 50, 700, 500);
    form.State = TLumWindowState::wsMaximized;
    TWindowsPlacement p;
    p.SaveWindowState(&form);
    // 2000 comes from the normal rectangle; the current one would give 1920. Storing the normal
    // one lets the window return to its former size when it is no longer maximized.
    EXPECT_EQ(p.Left, 2000);
    EXPECT_EQ(p.Top, 50);
    EXPECT_EQ(p.Width, 700);
    EXPECT_EQ(p.Height, 500);
    EXPECT_EQ(p.Monitor, 1);
    EXPECT_EQ(p.WindowState, 2);

    // Starts on the first monitor, so ending up at 1920 shows that the monitor comes from the
    // placement and not from where the form was.
    TFakeForm other(QRect(10, 10, 300, 200));
    p.RestoreWindowState(&other, true);
    EXPECT_EQ(other.State, TLumWindowState::wsMaximized);
    EXPECT_EQ(other.Rect, QRect(1920, 0, 1280, 1024));
    // The order is part of the contract: bounds are set before the state changes and again after
    // it, and the last call leaves the form on the whole of monitor 1.
    EXPECT_EQ(other.Calls, (QStringList{u"bounds"_s, u"state"_s, u"bounds"_s}));

    // Off every work area: the form is left as it is.
    TWindowsPlacement gone;
    // The monitors end at x = 3200, so this window would be out of sight.
    gone.Left = 9000;
    gone.Top = 10;
    gone.Width = 300;
    gone.Height = 200;
    TFakeForm stays(QRect(10, 10, 300, 200));
    gone.RestoreWindowState(&stays, true);
    EXPECT_TRUE(stays.Calls.isEmpty());
    // A null form must be accepted; the check is that the call returns.
    gone.RestoreWindowState(nullptr, true);

    LumPlatform::InstallDesktop(nullptr);
}
