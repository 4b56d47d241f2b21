#include "LumSecretStore.h"
#include "uLumNotify.h"
#include "uLumPersistent.h"
#include "uLumTypes.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LumTestSupport.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

class TSampleSub : public TLumPersistent
{
public:
    int Inner = 0;
    QString Extra;

    void DefineProperties(TLumPropertyList &p) override
    {
        p.Integer(u"Inner"_s, Inner);
        p.Defined(
            u"Extra"_s, [this] { return !Extra.isEmpty(); }, [this](TLumWriter &w) { w.WriteString(Extra); },
            [this](TLumReader &r) { Extra = r.ReadString(); });
    }
};

// Every kind of saved property, with values that pick every tag the writer can choose.
class TSample : public TLumPersistent
{
public:
    QStringList Items;
    int Small = 0, Medium = 0, Large = 0, Negative = 0;
    int WithDefault = 5;
    qint64 Huge = 0, Zero64 = 0;
    bool Flag = false, Off = true, DefTrue = true;
    TSaveStatus Status = TSaveStatus::ssOther;
    TLumSet<TSourceTargetItem> Kinds;
    QString Short = u"default"_s, Long, Utf, Empty;
    double Ratio = 0, When = 0, ZeroF = 0;
    QStringList Lines, NoLines;
    TSampleSub Sub;
    int Tail = 0;

    void DefineProperties(TLumPropertyList &p) override
    {
        // Declared first, written last: defined properties follow all published ones.
        p.Defined(
            u"Items"_s, [this] { return !Items.isEmpty(); }, [this](TLumWriter &w) { WriteStrings(w, Items); },
            [this](TLumReader &r) {
                QStringList read;
                ReadStrings(r, read);
                Items = read;
            });
        p.Integer(u"Small"_s, Small);
        p.Integer(u"Medium"_s, Medium);
        p.Integer(u"Large"_s, Large);
        p.Integer(u"Negative"_s, Negative);
        p.Integer(u"WithDefault"_s, WithDefault, 5);
        p.Int64(u"Huge"_s, Huge);
        p.Int64(u"Zero64"_s, Zero64);
        p.Boolean(u"Flag"_s, Flag);
        p.Boolean(u"Off"_s, Off);
        p.Boolean(u"DefTrue"_s, DefTrue, true);
        p.Enum(u"Status"_s, Status);
        p.Set(u"Kinds"_s, Kinds);
        p.String(u"Short"_s, Short);
        p.String(u"Long"_s, Long);
        p.String(u"Utf"_s, Utf);
        p.String(u"Empty"_s, Empty);
        p.Float(u"Ratio"_s, Ratio);
        p.DateTime(u"When"_s, When);
        p.Float(u"ZeroF"_s, ZeroF);
        p.Strings(u"Lines"_s, Lines);
        p.Strings(u"NoLines"_s, NoLines);
        p.Object(u"Sub"_s, Sub);
        p.Integer(u"Tail"_s, Tail);
    }

    void Fill()
    {
        Items = {u"a"_s, u"b"_s};
        Small = 100;
        Medium = 1000;
        Large = 100000;
        Negative = -129;
        Huge = 5000000000LL;
        Flag = true;
        Off = false;
        Status = TSaveStatus::ssRenamed;
        Kinds = {TSourceTargetItem::stiJob, TSourceTargetItem::stiJobTarget};
        Short = u"abc"_s;
        Long = QString(300, u'x');
        Utf = u"Zo\u00eb"_s;
        Ratio = 1.5;
        When = 42000.5;
        Lines = {u"one"_s, u"two"_s};
        Sub.Inner = 7;
        Sub.Extra = u"sub-extra"_s;
        Tail = 1;
    }
};

// The bytes the saving rules give for TSample::Fill, entry by entry.
QByteArray GoldenSample()
{
    QByteArray b = Hex("01");
    b += Hex("05536D616C6C" "0264");                           // Small = 100: tag 2
    b += Hex("064D656469756D" "03E803");                       // Medium = 1000: tag 3
    b += Hex("054C61726765" "04A0860100");                     // Large = 100000: tag 4
    b += Hex("084E65676174697665" "037FFF");                   // Negative = -129: tag 3
    // WithDefault holds its declared default: left out
    b += Hex("0448756765" "1300F2052A01000000");               // Huge: beyond 32 bits, tag 19
    // Zero64 = 0: left out
    b += Hex("04466C6167" "09");                               // Flag = True
    b += Hex("034F6666" "08");                                 // Off = False
    // DefTrue holds its declared default True: left out
    b += Hex("06537461747573" "0709737352656E616D6564");       // Status = ssRenamed
    b += Hex("054B696E6473" "0B067374694A6F620C7374694A6F6254617267657400"); // Kinds
    b += Hex("0553686F7274" "0603616263");                     // Short ASCII: tag 6
    b += Hex("044C6F6E67" "0C2C010000") + QByteArray(300, 'x'); // Long ASCII: tag 12
    b += Hex("03557466" "14040000005A6FC3AB");                 // non-ASCII: UTF-8, tag 20
    // Empty text: left out
    b += Hex("05526174696F" "0500000000000000C0FF3F");         // Ratio = 1.5, 80-bit
    b += Hex("045768656E" "11000000001082E440");               // When: date, 8-byte double
    // ZeroF = 0: left out
    b += Hex("0D4C696E65732E537472696E6773" "0106036F6E65060374776F00"); // Lines.Strings
    // NoLines is empty: left out
    b += Hex("095375622E496E6E6572" "0207");                   // Sub.Inner
    b += Hex("095375622E4578747261" "06097375622D6578747261"); // Sub's defined property, end of its block
    b += Hex("045461696C" "0201");                             // Tail
    b += Hex("054974656D73" "0106016106016200");               // Items: defined, after all the rest
    b += Hex("00");
    return b;
}

} // namespace

TEST(LumPersistent, WritesTheGoldenBytes)
{
    TSample s;
    s.Fill();
    const QByteArray bytes = PersistentToBytes(s);
    EXPECT_EQ(bytes.toHex().toUpper(), GoldenSample().toHex().toUpper());
}

TEST(LumPersistent, ReadsItsOwnBytesBackEqual)
{
    TSample s;
    s.Fill();
    TSample back;
    PersistentFromBytes(PersistentToBytes(s), back);
    EXPECT_TRUE(EqualPersistent(s, back));
    EXPECT_EQ(back.Long, s.Long);
    EXPECT_EQ(back.Utf, u"Zo\u00eb"_s);
    EXPECT_EQ(back.Sub.Extra, u"sub-extra"_s);
    EXPECT_EQ(back.Items, (QStringList{u"a"_s, u"b"_s}));
}

TEST(LumPersistent, LeftOutPropertiesComeBackWithTheirDefaults)
{
    TSample s;
    s.Fill();
    s.Short.clear(); // an empty text is not written ...
    TSample back;
    PersistentFromBytes(PersistentToBytes(s), back);
    EXPECT_EQ(back.Short, u"default"_s); // ... so it reads back as the constructor's default
    EXPECT_EQ(back.WithDefault, 5);
    EXPECT_TRUE(back.DefTrue);
}

TEST(LumPersistent, ReadingSkipsUnknownAndUnusableEntriesWhole)
{
    QByteArray b = Hex("01");
    b += Hex("07556E6B6E6F776E" "01" "0203" "01" "0603616263" "00" "00"); // Unknown = nested list
    b += Hex("05536D616C6C" "0603616263");                               // Small given a text: skipped
    b += Hex("06537461747573" "0709737342616454797065");                // Status = ssBadType: skipped
    b += Hex("054B696E6473" "0B067374694A6F62076E6F7468696E6700");       // Kinds with an unknown member
    b += Hex("044C6F6E67" "0F0000C03F");                                 // Long given a single: skipped
    b += Hex("056C61726765" "04A0860100");                               // "large": names ignore case
    b += Hex("054974656D73" "01020506016200");                         // Items holding a non-text
    b += Hex("0453686F72" "00");                                       // unknown name "Shor", a null value
    b += Hex("0454495A5A" "0E" "0201" "01" "0141" "0207" "00" "01" "00" "00"); // a collection, skipped
    b += Hex("045461696C" "0209");                                       // Tail after all that
    b += Hex("00");
    TSample s;
    s.Small = 11;
    s.Status = TSaveStatus::ssSkipped;
    s.Kinds = {TSourceTargetItem::stiMailSrcIMAP};
    s.Items = {u"keep"_s};
    PersistentFromBytes(b, s);
    EXPECT_EQ(s.Small, 11);
    EXPECT_EQ(s.Status, TSaveStatus::ssSkipped);
    EXPECT_EQ(s.Kinds, TLumSet<TSourceTargetItem>{TSourceTargetItem::stiMailSrcIMAP});
    EXPECT_TRUE(s.Long.isEmpty());
    EXPECT_EQ(s.Large, 100000);
    EXPECT_EQ(s.Items, QStringList{u"keep"_s});
    EXPECT_EQ(s.Tail, 9);
}

TEST(LumPersistent, AnyCutOfAStreamIsAReadErrorNotACrash)
{
    TSample s;
    s.Fill();
    const QByteArray whole = PersistentToBytes(s);
    for (qsizetype n = 0; n < whole.size(); ++n) {
        TSample t;
        EXPECT_THROW(PersistentFromBytes(QByteArrayView(whole).first(n), t), EReadError) << "cut at " << n;
    }
}

TEST(LumPersistent, CorruptedStreamsAreRefused)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"no list-begin marker", Hex("05536D616C6C026400")},
        {"unknown tag", Hex("0105536D616C6C1500")},
        {"text length beyond the end", Hex("01044C6F6E670CFFFFFF7F414100")},
        {"UTF-8 length beyond the end", Hex("010355746614FFFFFFFF00")},
        {"wide text count beyond the end", Hex("01035574661200000080414100")},
        {"binary length beyond the end", Hex("0103426C6F0AFFFFFF0F00")},
        {"name longer than the data", Hex("01FF414100")},
        {"set without its end", Hex("01034B69730B0341414100")},
        {"lists nested far too deep", Hex("0103416161") + QByteArray(100000, '\x01')},
    };
    for (const Case &c : cases) {
        TSample t;
        EXPECT_THROW(PersistentFromBytes(c.bytes, t), EReadError) << c.what;
    }
}

TEST(LumPersistent, AssignCopiesDeeplyAndEqualSeesEveryDifference)
{
    TSample a;
    a.Fill();
    TSample b;
    AssignPersistent(b, a);
    EXPECT_TRUE(EqualPersistent(a, b));
    a.Lines.append(u"three"_s);
    EXPECT_EQ(b.Lines.size(), 2); // no sharing
    EXPECT_FALSE(EqualPersistent(a, b));
    AssignPersistent(b, a);
    b.Sub.Extra = u"other"_s;
    EXPECT_FALSE(EqualPersistent(a, b));
    // An empty text copies as empty, although it would not be saved.
    a.Short.clear();
    AssignPersistent(b, a);
    EXPECT_TRUE(b.Short.isEmpty());
}

TEST(LumPersistent, TextListsReadOnlyTexts)
{
    QByteArray b;
    TLumWriter w(b);
    WriteStrings(w, {u"x"_s, u"\u00e9"_s, QString()});
    EXPECT_EQ(b.toHex().toUpper(), QByteArray("0106017814020000"
                                             "00C3A9060000"));
    QStringList back{u"old"_s};
    TLumReader r(b);
    ReadStrings(r, back);
    EXPECT_EQ(back, (QStringList{u"x"_s, u"\u00e9"_s, QString()}));

    const QByteArray badBytes = Hex("0106017802050000");
    TLumReader bad(badBytes);
    EXPECT_THROW(ReadStrings(bad, back), EReadError);
}

// ---------------------------------------------------------------------------------------------
// The outside peer: Free Pascal's own stream reader and writer.

namespace {

// Empty, with a test failure, when the build had no Free Pascal to make the peer with.
QString PeerPath()
{
#ifdef LUM_FPC_STREAM_PEER
    return QStringLiteral(LUM_FPC_STREAM_PEER);
#else
    ADD_FAILURE() << "the Free Pascal stream peer was not built: CMake found no fpc (scripts/install-deps "
                     "installs fp-compiler)";
    return QString();
#endif
}

QString RunPeer(const QStringList &args)
{
    QProcess p;
    p.start(PeerPath(), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "peer failed: " << p.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(LumPersistentPeer, FreePascalReadsOurStream)
{
    if (PeerPath().isEmpty())
        return;
    TSample s;
    s.Fill();
    QTemporaryDir dir;
    const QString file = dir.filePath(u"ours.bin"_s);
    LumTest::WriteFileBytes(file, PersistentToBytes(s));
    const QString dump = RunPeer({u"dump"_s, file});
    const QString expected = u"Small=int:100\n"
                             "Medium=int:1000\n"
                             "Large=int:100000\n"
                             "Negative=int:-129\n"
                             "Huge=int64:5000000000\n"
                             "Flag=bool:True\n"
                             "Off=bool:False\n"
                             "Status=ident:ssRenamed\n"
                             "Kinds=set:stiJob,stiJobTarget\n"
                             "Short=text:616263\n"
                             "Long=text:"_s
        + QString::fromLatin1(QByteArray(300, 'x').toHex().toUpper())
        + u"\n"
          "Utf=text:5A6FC3AB\n"
          "Ratio=float:1.5\n"
          "When=date:42000.5\n"
          "Lines.Strings=list:(text:6F6E65,text:74776F)\n"
          "Sub.Inner=int:7\n"
          "Sub.Extra=text:7375622D6578747261\n"
          "Tail=int:1\n"
          "Items=list:(text:61,text:62)\n"_s;
    EXPECT_EQ(dump, expected);
}

TEST(LumPersistentPeer, WeReadAFreePascalStream)
{
    if (PeerPath().isEmpty())
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(u"theirs.bin"_s);
    RunPeer({u"write"_s, file});
    TSample s;
    PersistentFromBytes(LumTest::ReadFileBytes(file), s);
    EXPECT_EQ(s.Small, 100);
    EXPECT_EQ(s.Medium, 1000);
    EXPECT_EQ(s.Large, 100000);
    EXPECT_EQ(s.Negative, -129);
    EXPECT_EQ(s.Huge, 5000000000LL);
    EXPECT_TRUE(s.Flag);
    EXPECT_FALSE(s.Off);
    EXPECT_EQ(s.Status, TSaveStatus::ssRenamed);
    EXPECT_EQ(s.Kinds, (TLumSet<TSourceTargetItem>{TSourceTargetItem::stiJob, TSourceTargetItem::stiJobTarget}));
    EXPECT_EQ(s.Short, u"abc"_s);
    EXPECT_EQ(s.Long, QString(300, u'x'));
    EXPECT_DOUBLE_EQ(s.Ratio, 1.5);
    EXPECT_DOUBLE_EQ(s.When, 42000.5);
    EXPECT_EQ(s.Lines, (QStringList{u"one"_s, u"two"_s}));
    EXPECT_EQ(s.Sub.Inner, 7);
    // Their wide text (tag 18) arrives through an entry we know under another name: read it raw.
    const QByteArray fileBytes = LumTest::ReadFileBytes(file);
    TLumReader r(fileBytes);
    r.ReadListBegin();
    QString wide;
    qint64 money = 0;
    QByteArray blob;
    while (!r.EndOfList()) {
        const QString name = r.ReadStr();
        if (name == u"Wide"_s)
            wide = r.ReadString();
        else if (name == u"Money"_s)
            money = r.ReadCurrency();
        else if (name == u"Blob"_s)
            blob = r.ReadBinary();
        else
            r.SkipValue();
    }
    EXPECT_EQ(wide, u"Zo\u00eb"_s);
    EXPECT_EQ(money, 123456);
    EXPECT_EQ(blob, Hex("00FF10"));
}

// ---------------------------------------------------------------------------------------------
// Secrets

namespace {

class TAccount : public TLumPersistent
{
public:
    QString Server;
    QString Password;
    void DefineProperties(TLumPropertyList &p) override
    {
        p.String(u"Server"_s, Server);
        p.Secret(u"Password"_s, Password);
    }
};

} // namespace

TEST(LumPersistentSecrets, SavedOnlyProtectedAndReadBack)
{
    LumTest::TScopedUserHome home;
    TAccount a;
    a.Server = u"mail.example.org"_s;
    a.Password = u"s3cr\u00e9t-pass"_s;
    const QByteArray bytes = PersistentToBytes(a);
    EXPECT_FALSE(bytes.contains("s3cr"));
    EXPECT_FALSE(bytes.contains(a.Password.toUtf8()));
    TAccount back;
    PersistentFromBytes(bytes, back);
    EXPECT_EQ(back.Password, a.Password);
    // The same secret saved twice gives two different texts (a fresh nonce each time).
    EXPECT_NE(PersistentToBytes(a), bytes);
    // The key file is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(LumPlatform::SecretKeyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LumPersistentSecrets, PlainValuesSavedEarlierAreAccepted)
{
    LumTest::TScopedUserHome home;
    QByteArray b = Hex("01");
    b += Hex("0850617373776F7264" "0605706C61696E"); // Password = "plain", unprotected
    b += Hex("00");
    TAccount back;
    PersistentFromBytes(b, back);
    EXPECT_EQ(back.Password, u"plain"_s);
}

TEST(LumPersistentSecrets, AnUndecryptableSecretReadsEmptyAndTellsTheUser)
{
    QByteArray bytes;
    {
        LumTest::TScopedUserHome home;
        TAccount a;
        a.Password = u"first user's"_s;
        bytes = PersistentToBytes(a);
    }
    LumTest::TScopedUserHome other; // another key file
    QStringList told;
    auto previous = SetUserMessageHandler([&told](const QString &t) { told.append(t); });
    TAccount back;
    back.Password = u"old"_s;
    PersistentFromBytes(bytes, back);
    SetUserMessageHandler(previous);
    EXPECT_TRUE(back.Password.isEmpty());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(u"Password"_s));
    EXPECT_FALSE(told[0].contains(u"first user"_s));
}

TEST(LumPersistent, UnknownDefinedEntriesAreSkippedByTheirRegisteredGrammar)
{
    // "Nested" holds a count and that many property lists: by tags alone the names inside the
    // lists would be read as values and the reader would lose its place.
    RegisterDefinedPropertySkipper(u"Nested"_s, [](TLumReader &r) {
        r.ReadListBegin();
        const int n = r.ReadInteger();
        for (int i = 0; i < n; ++i)
            SkipPropertyList(r);
        r.ReadListEnd();
    });
    QByteArray b = Hex("01");
    b += Hex("064E6573746564" "01" "0202"                    // Nested: list, count 2
             "01" "044E616D65" "0603616263" "00"            //   Name = "abc"
             "01" "045461696C" "0205" "00"                  //   Tail = 5 (must not be taken)
             "00");
    b += Hex("045461696C" "0209");                           // Tail = 9 after it
    b += Hex("00");
    TSample s;
    PersistentFromBytes(b, s);
    EXPECT_EQ(s.Tail, 9);
}

TEST(LumPersistent, NamesLongerThanTheHighestTagReadBack)
{
    // A name's length byte stands where a value tag could: 24 is no tag, and must not end the list.
    struct TLong : public TLumPersistent
    {
        int SevenZipEncryptionMethod = 0;
        QStringList Lines;
        void DefineProperties(TLumPropertyList &p) override
        {
            p.Integer(u"SevenZipEncryptionMethod"_s, SevenZipEncryptionMethod);
            p.Strings(u"AVeryLongListPropertyName"_s, Lines);
        }
    };
    TLong a;
    a.SevenZipEncryptionMethod = 3;
    a.Lines = {u"x"_s};
    TLong b;
    PersistentFromBytes(PersistentToBytes(a), b);
    EXPECT_EQ(b.SevenZipEncryptionMethod, 3);
    EXPECT_EQ(b.Lines, QStringList{u"x"_s});
    const QByteArray saved = PersistentToBytes(a);
    TLumReader r(saved);
    EXPECT_NO_THROW(SkipPropertyList(r));
    EXPECT_TRUE(r.AtEnd());
}
