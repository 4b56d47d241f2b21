/*
 * Checks string encryption under a pass phrase kept as one global setting. Each test sets the
 * phrase, seals a text and opens it again with the same, another or no phrase. Failures give an
 * empty result.
 */
#include "uLumSubsCipher.h"

#include <gtest/gtest.h>

using namespace Lum;

namespace {

// Sets a pass phrase for one test and leaves the setting empty again.
class LumStringCipher : public ::testing::Test
{
protected:
    // The setting outlives a test object, and the first test expects it to be empty.
    void TearDown() override { SetStringCipherPassPhrase(QByteArray()); }
};

TEST_F(LumStringCipher, NothingWithoutAPassPhrase)
{
    EXPECT_TRUE(StringCipherPassPhrase().isEmpty());
    EXPECT_TRUE(EncryptString(QByteArray("secret")).isEmpty());
    SetStringCipherPassPhrase("phrase one");
    const QByteArray sealed = EncryptString(QByteArray("secret"));
    SetStringCipherPassPhrase(QByteArray());
    EXPECT_TRUE(DecryptString(sealed).isEmpty());
}

TEST_F(LumStringCipher, RoundTripsEightBitTextUnderItsPassPhraseOnly)
{
    // Latin-1 bytes, a NUL and a line break survive.
    const QByteArray text("na\xEFve \xBF\x00 line\r\nend", 19);
    SetStringCipherPassPhrase("phrase one");
    const QByteArray sealed = EncryptString(text);
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_TRUE(QByteArray::fromBase64Encoding(sealed, QByteArray::AbortOnBase64DecodingErrors));
    // Sealing the same text twice gives different results, so sealed strings cannot be compared to
    // find equal texts.
    EXPECT_NE(EncryptString(text), sealed);
    EXPECT_EQ(DecryptString(sealed), text);

    SetStringCipherPassPhrase("phrase two");
    EXPECT_TRUE(DecryptString(sealed).isEmpty());
    EXPECT_TRUE(DecryptString("%%% not base64").isEmpty());
}

} // namespace
