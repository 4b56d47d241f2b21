/*
 * Exercises password-based encryption of files and strings through both the free functions and a
 * TLumEncrypt object. The last bool before any error argument chooses the direction: true
 * encrypts, false decrypts. File tests share a fixture with a temporary directory, where "plain"
 * is encrypted into "sealed" and "sealed" is then decrypted into "opened". Two tables drive the
 * parameterised tests, one listing which cipher byte a request leads to, the other listing ways to
 * spoil a sealed file and the message each must give. The string and object tests need no
 * directory and look at text encodings and error reporting instead.
 */
#include "uLumEncrypt.h"

#include "LumTestSupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// Offsets in the container: "LUMENC", the version, then the cipher actually used.
constexpr int kVersionOffset = 6;
// Counted from zero: the six letters fill bytes 0 to 5. The damage table also patches bytes at
// these two offsets, so a change of header layout affects both the checks and the damage.
constexpr int kCipherOffset = 7;

// Compared as exact text, so rewording the message breaks these tests. Keep it above kDamageCases:
// both are initialised at run time in order of definition, and the table copies this string.
const QString kWrongPasswordText = u"The password is wrong or the encrypted data is damaged."_s;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The buffer may
// start uninitialised because the loop fills it completely.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own empty
// directory, which QTemporaryDir removes on destruction. A fatal failure in SetUp skips the test
// body.
class LumEncryptFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString In(const QString &name) const { return m_dir.path() + u'/' + name; }

    // Hidden entries are included so that a leftover work file would show up too, and sorting by
    // name lets a test compare the list with a fixed one.
    QStringList Entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Encrypts `plain` with `algorithm` into "sealed" and returns the sealed bytes.
    QByteArray Seal(const QByteArray &plain, TEncryptionAlgorithm algorithm, const QString &password)
    {
        WriteFileBytes(In(u"plain"_s), plain);
        QString error;
        // EXPECT_TRUE is needed here because ASSERT_TRUE returns without a value, which does not
        // compile in a function returning QByteArray. A failed encryption is therefore recorded
        // and the test goes on.
        EXPECT_TRUE(EncryptFile(algorithm, In(u"plain"_s), In(u"sealed"_s), password, true, error))
            << error.toStdString();
        return ReadFileBytes(In(u"sealed"_s));
    }

private:
    QTemporaryDir m_dir;
};

struct TCipherCase
{
    const char *name;
    TEncryptionAlgorithm requested;
    TEncryptionAlgorithm written;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const TCipherCase &c, std::ostream *os)
{
    *os << c.name;
}

// "requested" goes into the call and "written" is the value expected in the cipher byte. They
// differ in four rows: None, IDEA, TEA and Twofish must all produce a file marked as AES.
const TCipherCase kCipherCases[] = {
    {"None", TEncryptionAlgorithm::eaNone, TEncryptionAlgorithm::eaAES},
    {"AES", TEncryptionAlgorithm::eaAES, TEncryptionAlgorithm::eaAES},
    {"Blowfish", TEncryptionAlgorithm::eaBlowfish, TEncryptionAlgorithm::eaBlowfish},
    {"CAST", TEncryptionAlgorithm::eaCAST, TEncryptionAlgorithm::eaCAST},
    {"DES", TEncryptionAlgorithm::eaDES, TEncryptionAlgorithm::eaDES},
    {"IDEA", TEncryptionAlgorithm::eaIDEA, TEncryptionAlgorithm::eaAES},
    {"RC2", TEncryptionAlgorithm::eaRC2, TEncryptionAlgorithm::eaRC2},
    {"RC4", TEncryptionAlgorithm::eaRC4, TEncryptionAlgorithm::eaRC4},
    {"TEA", TEncryptionAlgorithm::eaTEA, TEncryptionAlgorithm::eaAES},
    {"TripleDES", TEncryptionAlgorithm::eaTripleDES, TEncryptionAlgorithm::eaTripleDES},
    {"Twofish", TEncryptionAlgorithm::eaTwofish, TEncryptionAlgorithm::eaAES},
};

class LumEncryptCiphers : public LumEncryptFiles, public ::testing::WithParamInterface<TCipherCase>
{
};

// Each algorithm: the file names the cipher it was written with, holds none of the clear text,
// and comes back byte for byte, even when the caller names another algorithm for decrypting.
TEST_P(LumEncryptCiphers, RoundTripsAndNamesItsCipher)
{
    const TCipherCase &c = GetParam();
    // Over the 64 KiB read size, and not a multiple of any block size.
    const QByteArray plain = RandomBytes(200003, 7);
    // 200003 is 3 * 65536 + 3395, so the data spans three full reads and a partial one. It leaves
    // 3 over when divided by 8 or by 16, so the last block is incomplete.
    const QByteArray sealed = Seal(plain, c.requested, u"correct horse"_s);
    // Fatal on purpose: the header bytes are indexed below, which needs a result long enough to
    // hold them.
    ASSERT_GT(sealed.size(), plain.size());
    EXPECT_TRUE(sealed.startsWith("LUMENC"));
    EXPECT_EQ(static_cast<quint8>(sealed[kVersionOffset]), 1);
    EXPECT_EQ(static_cast<quint8>(sealed[kCipherOffset]), static_cast<quint8>(c.written));
    EXPECT_EQ(sealed.indexOf(plain.left(64)), -1);

    QString error;
    ASSERT_TRUE(EncryptFile(TEncryptionAlgorithm::eaAES, In(u"sealed"_s), In(u"opened"_s), u"correct horse"_s,
                            false, error))
        << error.toStdString();
    EXPECT_EQ(ReadFileBytes(In(u"opened"_s)), plain);
    EXPECT_TRUE(error.isEmpty());
}

// The generator turns the row name into the test name suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, LumEncryptCiphers, ::testing::ValuesIn(kCipherCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LumEncryptFiles, EmptyFileAndNonAsciiPasswordRoundTrip)
{
    const QByteArray sealed = Seal(QByteArray(), TEncryptionAlgorithm::eaAES, u"pässwörd ¿ 密码"_s);
    EXPECT_FALSE(sealed.isEmpty());
    QString error;
    ASSERT_TRUE(EncryptFile(TEncryptionAlgorithm::eaNone, In(u"sealed"_s), In(u"opened"_s),
                            u"pässwörd ¿ 密码"_s, false, error))
        << error.toStdString();
    // Existence is checked separately because having no content is the correct result here.
    EXPECT_TRUE(QFileInfo::exists(In(u"opened"_s)));
    EXPECT_TRUE(ReadFileBytes(In(u"opened"_s)).isEmpty());
}

// Input, password and algorithm are the same in both calls, so the results can differ only if
// something fresh goes into each encryption. The second call overwrites "sealed", which is why the
// first result is held in memory.
TEST_F(LumEncryptFiles, SameInputEncryptsDifferentlyEachTime)
{
    const QByteArray plain = "Subject: hello\r\n\r\nbody\r\n";
    const QByteArray first = Seal(plain, TEncryptionAlgorithm::eaAES, u"pw"_s);
    const QByteArray second = Seal(plain, TEncryptionAlgorithm::eaAES, u"pw"_s);
    EXPECT_NE(first, second);
}

TEST_F(LumEncryptFiles, OutputIsReplacedAndMayBeTheInput)
{
    WriteFileBytes(In(u"sealed"_s), "old content that must go");
    const QByteArray plain = "message";
    Seal(plain, TEncryptionAlgorithm::eaBlowfish, u"pw"_s);
    QString error;
    // Input and output are the same path here, while the Seal call above covered replacing an
    // unrelated older file.
    ASSERT_TRUE(
        EncryptFile(TEncryptionAlgorithm::eaNone, In(u"sealed"_s), In(u"sealed"_s), u"pw"_s, false, error));
    EXPECT_EQ(ReadFileBytes(In(u"sealed"_s)), plain);
}

struct TDamageCase
{
    const char *name;
    // Changes the sealed bytes (or the password) the way the case says.
    void (*damage)(QByteArray &sealed, QString &password);
    QString expected;
};

void PrintTo(const TDamageCase &c, std::ostream *os)
{
    *os << c.name;
}

// Flipping a bit with XOR guarantees a changed byte, whatever the random salt produced.
// WrongPassword differs from the real one only in the case of its first letter. TagCutOff leaves a
// file with a full header, so it must fail like any damaged data, while CutInHeader keeps 12
// bytes: the signature, version and cipher are intact, yet the file must be rejected as a foreign
// format. NewerVersion uses 2, one above the version the cipher test expects.
const TDamageCase kDamageCases[] = {
    {"WrongPassword", [](QByteArray &, QString &pw) { pw = u"Correct horse"_s; }, kWrongPasswordText},
    {"EmptyPassword", [](QByteArray &, QString &pw) { pw.clear(); }, kWrongPasswordText},
    {"ByteInData", [](QByteArray &s, QString &) { s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 1); },
     kWrongPasswordText},
    {"ByteInTag",
     [](QByteArray &s, QString &) { s[s.size() - 1] = static_cast<char>(s[s.size() - 1] ^ 0x80); },
     kWrongPasswordText},
    // The salts are authenticated too.
    {"ByteInSalt", [](QByteArray &s, QString &) { s[20] = static_cast<char>(s[20] ^ 1); },
     kWrongPasswordText},
    {"TagCutOff", [](QByteArray &s, QString &) { s.chop(32); }, kWrongPasswordText},
    {"CutInHeader", [](QByteArray &s, QString &) { s.truncate(12); },
     u"The file is not in the encrypted format of this program."_s},
    {"PlainText", [](QByteArray &s, QString &) { s = "From: someone\r\n\r\nnot encrypted"; },
     u"The file is not in the encrypted format of this program."_s},
    {"NewerVersion", [](QByteArray &s, QString &) { s[kVersionOffset] = 2; },
     u"The encrypted file was written by a newer version of this program."_s},
    {"UnknownCipher", [](QByteArray &s, QString &) { s[kCipherOffset] = 8; },
     u"The file is not in the encrypted format of this program."_s},
};

class LumEncryptDamage : public LumEncryptFiles, public ::testing::WithParamInterface<TDamageCase>
{
};

// A wrong password or any damage is a clear failure, and no decrypted output appears (an existing
// output file keeps its content).
TEST_P(LumEncryptDamage, FailsCleanlyWithoutOutput)
{
    const TDamageCase &c = GetParam();
    QByteArray sealed = Seal(RandomBytes(5000, 3), TEncryptionAlgorithm::eaAES, u"correct horse"_s);
    QString password = u"correct horse"_s;
    c.damage(sealed, password);
    // Seal left the intact bytes in "sealed", so the damaged ones have to be written back before
    // decrypting.
    WriteFileBytes(In(u"sealed"_s), sealed);
    WriteFileBytes(In(u"opened"_s), "kept");

    QString error;
    EXPECT_FALSE(
        EncryptFile(TEncryptionAlgorithm::eaAES, In(u"sealed"_s), In(u"opened"_s), password, false, error));
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(ReadFileBytes(In(u"opened"_s)), "kept");
    // "plain" remains from Seal. A temporary file left behind by the failed decryption would add a
    // fourth entry and fail this comparison.
    EXPECT_EQ(Entries(), (QStringList{u"opened"_s, u"plain"_s, u"sealed"_s}));
}

INSTANTIATE_TEST_SUITE_P(All, LumEncryptDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LumEncryptFiles, MissingInputNamesTheFile)
{
    QString error;
    EXPECT_FALSE(
        EncryptFile(TEncryptionAlgorithm::eaAES, In(u"absent.eml"_s), In(u"out"_s), u"pw"_s, true, error));
    // Only the file name is required in the message, so the rest of its wording is free to change.
    EXPECT_TRUE(error.contains(u"absent.eml"_s)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(In(u"out"_s)));
}

TEST(LumEncryptString, RoundTripsAsBase64AndFailsEmpty)
{
    const QString text = u"Grüße, 世界 \u0001"_s;
    const QString sealed = EncryptString(TEncryptionAlgorithm::eaCAST, text, u"pw"_s, true);
    ASSERT_FALSE(sealed.isEmpty());
    // Without the abort flag Qt skips invalid characters while decoding, and the check would pass
    // for text that is not Base64.
    EXPECT_TRUE(QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    EXPECT_EQ(EncryptString(TEncryptionAlgorithm::eaNone, sealed, u"pw"_s, false), text);
    // This function has no error argument, so failure shows only as an empty string. The
    // comparison accepts a null or an empty QString alike.
    EXPECT_EQ(EncryptString(TEncryptionAlgorithm::eaCAST, sealed, u"other"_s, false), QString());
    EXPECT_EQ(EncryptString(TEncryptionAlgorithm::eaCAST, u"not base64 !"_s, u"pw"_s, false), QString());
}

TEST(LumEncryptObject, HexTextAndLastError)
{
    TLumEncrypt engine;
    engine.SetPassword(u"pw"_s);
    QString sealed;
    ASSERT_TRUE(engine.EncryptString(u"hello"_s, sealed, true));
    EXPECT_TRUE(engine.LastError().isEmpty());
    // An empty result would let the loop below pass without checking a single character.
    ASSERT_FALSE(sealed.isEmpty());
    for (const QChar c : sealed)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << sealed.toStdString();

    QString opened;
    // Output is upper-case hex, but lower-case input must be accepted when decrypting.
    ASSERT_TRUE(engine.EncryptString(sealed.toLower(), opened, false));
    EXPECT_EQ(opened, u"hello"_s);

    EXPECT_FALSE(engine.EncryptString(u"XYZ"_s, opened, false));
    EXPECT_FALSE(engine.LastError().isEmpty());
    engine.SetPassword(u"other"_s);
    EXPECT_FALSE(engine.EncryptString(sealed, opened, false));
    EXPECT_EQ(engine.LastError(), kWrongPasswordText);
    engine.SetPassword(u"pw"_s);
    // The same object must work again after two failures, and a success must clear the error text
    // they left.
    EXPECT_TRUE(engine.EncryptString(sealed, opened, false));
    EXPECT_TRUE(engine.LastError().isEmpty());
}

// eaNone keeps the algorithm selected before; a fresh engine has AES.
TEST_F(LumEncryptFiles, EngineKeepsItsAlgorithmForNone)
{
    WriteFileBytes(In(u"plain"_s), "data");
    // Encrypts "plain" again on each call, replacing "sealed", and returns the cipher byte of the
    // new file.
    const auto cipherOf = [&](TLumEncrypt &engine) {
        EXPECT_TRUE(engine.EncryptFile(In(u"plain"_s), In(u"sealed"_s), true))
            << engine.LastError().toStdString();
        return static_cast<quint8>(ReadFileBytes(In(u"sealed"_s)).at(kCipherOffset));
    };
    TLumEncrypt engine;
    engine.SetPassword(u"pw"_s);
    EXPECT_EQ(cipherOf(engine), static_cast<quint8>(TEncryptionAlgorithm::eaAES));
    engine.SetAlgorithm(TEncryptionAlgorithm::eaTripleDES);
    engine.SetAlgorithm(TEncryptionAlgorithm::eaNone);
    // The getter reports eaNone although the next encryption still uses TripleDES, so Algorithm()
    // does not tell which cipher is in effect.
    EXPECT_EQ(engine.Algorithm(), TEncryptionAlgorithm::eaNone);
    EXPECT_EQ(cipherOf(engine), static_cast<quint8>(TEncryptionAlgorithm::eaTripleDES));

    // "sealed" now holds the TripleDES result of the last cipherOf call, and it is opened while
    // the engine is still set to eaNone.
    ASSERT_TRUE(engine.EncryptFile(In(u"sealed"_s), In(u"opened"_s), false));
    EXPECT_EQ(ReadFileBytes(In(u"opened"_s)), "data");
    EXPECT_FALSE(engine.EncryptFile(In(u"missing"_s), In(u"opened"_s), true));
    EXPECT_FALSE(engine.LastError().isEmpty());
}

} // namespace
