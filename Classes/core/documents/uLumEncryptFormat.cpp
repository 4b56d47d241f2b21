/*
 * Writes and reads the password-encrypted container through OpenSSL. A slow PBKDF2 master key is
 * taken from a process-wide cache or derived, and each container then draws its own cipher key and
 * MAC key from that master and a per-file salt. Encrypt streams the input in chunks, authenticates
 * the header and the ciphertext, and appends the tag. Decrypt parses and checks the header, draws
 * the same keys and decrypts while it recomputes the tag, so plaintext reaches the output before
 * the tag is verified and counts only if the call returns normally. Errors leave as exceptions,
 * and the OpenSSL error queue is emptied when they are reported.
 */
#include "uLumEncryptFormat_p.h"
#include "uLumErrors.h"

#include <QBuffer>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace Lum::EncryptFormat {

namespace {

constexpr char kMagic[] = "LUMENC";
// Leaves out the terminating zero of the array above, which never goes into the file.
constexpr int kMagicSize = 6;
constexpr quint8 kVersion = 1;
constexpr quint8 kKdfPbkdf2Sha256 = 1;
// PBKDF2-HMAC-SHA256 rounds for new files. Readers accept what a file states, within limits
// that keep a crafted header from stalling the program.
constexpr quint32 kRounds = 600000;
constexpr quint32 kMinRounds = 1000;
constexpr quint32 kMaxRounds = 10000000;
// Serves both the PBKDF2 salt and the per-file salt; Decrypt refuses any other length.
constexpr int kSaltSize = 16;
// Equals the HMAC-SHA256 output and the longest cipher key in the table. Ciphers with shorter keys
// use only the first bytes of a TKey, such as 8 of the 32 for DES.
constexpr int kKeySize = 32;
constexpr int kTagSize = 32;
constexpr qint64 kChunk = 64 * 1024;

using TKey = std::array<unsigned char, kKeySize>;

// One row per cipher that can be written and read. The enum value is stored in the container, so
// renumbering the enum would make existing files unreadable.
struct TCipherInfo
{
    TEncryptionAlgorithm algorithm;
    const char *name; // the OpenSSL name
    // Used in the error text when the cipher cannot be fetched.
    const char *display;
};

// Key lengths are the ciphers' defaults: AES-256, 128-bit Blowfish, CAST5, RC2 and RC4, 56-bit DES
// and 168-bit Triple DES.
constexpr TCipherInfo kCiphers[] = {
    {TEncryptionAlgorithm::eaAES, "AES-256-CBC", "AES"},
    {TEncryptionAlgorithm::eaBlowfish, "BF-CBC", "Blowfish"},
    {TEncryptionAlgorithm::eaCAST, "CAST5-CBC", "CAST"},
    {TEncryptionAlgorithm::eaDES, "DES-CBC", "DES"},
    {TEncryptionAlgorithm::eaRC2, "RC2-CBC", "RC2"},
    {TEncryptionAlgorithm::eaRC4, "RC4", "RC4"},
    {TEncryptionAlgorithm::eaTripleDES, "DES-EDE3-CBC", "Triple DES"},
};

// Gives null for a value without a row, eaNone included. CipherFor and Decrypt both rely on that
// to recognise ciphers that are not supported.
const TCipherInfo *FindCipher(TEncryptionAlgorithm algorithm)
{
    for (const TCipherInfo &info : kCiphers) {
        if (info.algorithm == algorithm)
            return &info;
    }
    return nullptr;
}

QString NotOurFormatText()
{
    return u"The file is not in the encrypted format of this program."_s;
}

QString WrongPasswordText()
{
    return u"The password is wrong or the encrypted data is damaged."_s;
}

// Reports the oldest queued error and then empties the queue, so leftovers cannot show up in the
// text of a later, unrelated failure.
QString OpenSslText()
{
    char buffer[256] = {};
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return u"unknown error"_s;
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

[[noreturn]] void ThrowCrypto(const QString &what)
{
    throw ELumError(what + u": "_s + OpenSslText());
}

// Blowfish, CAST5, DES, RC2 and RC4 live in OpenSSL's legacy provider. It is loaded into a
// library context of our own so the rest of the process keeps OpenSSL's default choice.
OSSL_LIB_CTX *CipherContext()
{
    // Built once, on first use, and kept for the life of the process. The default provider must be
    // named too, because loading a provider explicitly turns off OpenSSL's automatic fallback to
    // it, and AES would then not be found here. If the legacy provider cannot be loaded, that
    // surfaces only in FetchCipher, for the ciphers that need it.
    static OSSL_LIB_CTX *const context = [] {
        OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
        if (ctx) {
            OSSL_PROVIDER_load(ctx, "default");
            OSSL_PROVIDER_load(ctx, "legacy");
            ERR_clear_error();
        }
        return ctx;
    }();
    return context;
}

// These deleters let unique_ptr release the OpenSSL objects on every way out, including the many
// throws below.
struct TCipherFree
{
    void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); }
};
struct TCipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct TMacFree
{
    void operator()(EVP_MAC *m) const { EVP_MAC_free(m); }
};
struct TMacCtxFree
{
    void operator()(EVP_MAC_CTX *m) const { EVP_MAC_CTX_free(m); }
};
using TCipher = std::unique_ptr<EVP_CIPHER, TCipherFree>;
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;
using TMacCtx = std::unique_ptr<EVP_MAC_CTX, TMacCtxFree>;

// The fetched cipher is owned by the caller and freed with the returned pointer.
TCipher FetchCipher(const TCipherInfo &info)
{
    TCipher cipher(EVP_CIPHER_fetch(CipherContext(), info.name, nullptr));
    if (!cipher) {
        ERR_clear_error();
        throw ELumError(u"The %1 cipher is not available on this system."_s.arg(QLatin1String(info.display)));
    }
    return cipher;
}

TMacCtx NewHmac(const unsigned char *key, size_t keySize)
{
    // The algorithm is fetched once from the default library context and shared; each call makes
    // its own context from it, so the running state is not shared between containers.
    static EVP_MAC *const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        ThrowCrypto(u"HMAC is not available"_s);
    TMacCtx ctx(EVP_MAC_CTX_new(mac));
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[]
        = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (!ctx || EVP_MAC_init(ctx.get(), key, keySize, params) != 1)
        ThrowCrypto(u"HMAC setup failed"_s);
    return ctx;
}

void HmacUpdate(EVP_MAC_CTX *ctx, const void *data, qint64 size)
{
    // A size of 0 is normal: a cipher update or final step may produce no bytes.
    if (size > 0
        && EVP_MAC_update(ctx, static_cast<const unsigned char *>(data), static_cast<size_t>(size)) != 1)
        ThrowCrypto(u"HMAC failed"_s);
}

TKey HmacFinal(EVP_MAC_CTX *ctx)
{
    TKey out{};
    size_t length = 0;
    // A length other than 32 would leave part of the key or tag as zeros, so it counts as a
    // failure.
    if (EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size())
        ThrowCrypto(u"HMAC failed"_s);
    return out;
}

// ---- Keys

// PBKDF2 is deliberately slow. A job saves thousands of files under one password, so the
// derived master key is kept for the process and each file draws its own keys from it with a
// fresh per-file salt; the PBKDF2 salt is then shared by the files of one run.
struct TMasterEntry
{
    // Password, salt and rounds together determine the key, so they are what an entry is looked up
    // by.
    QByteArray password;
    QByteArray salt;
    quint32 rounds = 0;
    TKey key{};
};

class TMasterCache
{
public:
    ~TMasterCache()
    {
        for (TMasterEntry &e : m_entries)
            OPENSSL_cleanse(e.key.data(), e.key.size());
    }

    // A null salt matches any salt. Writing uses that to reuse a master key, even one derived
    // while reading a file that has the same password and the current round count. Reading passes
    // the salt of the file and needs an exact match. The entry is returned as a copy, so it stays
    // valid after it is evicted.
    std::optional<TMasterEntry> Find(const QByteArray &password, const QByteArray *salt, quint32 rounds)
    {
        QMutexLocker lock(&m_mutex);
        for (const TMasterEntry &e : m_entries) {
            if (e.rounds == rounds && e.password == password && (!salt || e.salt == *salt))
                return e;
        }
        return std::nullopt;
    }

    void Add(const TMasterEntry &entry)
    {
        QMutexLocker lock(&m_mutex);
        // Holds at most 8 entries and drops the one added first, however recently it was used. The
        // key is wiped before the entry goes.
        if (m_entries.size() >= 8) {
            OPENSSL_cleanse(m_entries.front().key.data(), kKeySize);
            m_entries.pop_front();
        }
        m_entries.push_back(entry);
    }

private:
    QMutex m_mutex;
    std::deque<TMasterEntry> m_entries;
};

TMasterCache &MasterCache()
{
    static TMasterCache cache;
    return cache;
}

TMasterEntry DeriveMaster(const QByteArray &password, const QByteArray &salt, quint32 rounds)
{
    TMasterEntry entry{password, salt, rounds, {}};
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), kKeySize,
                          entry.key.data())
        != 1)
        ThrowCrypto(u"Key derivation failed"_s);
    // The cache is not locked during the derivation, so two threads may derive for the same
    // password at once and both add an entry. Lookups still work, as each entry carries the salt
    // its key belongs to.
    MasterCache().Add(entry);
    return entry;
}

TMasterEntry MasterForReading(const QByteArray &password, const QByteArray &salt, quint32 rounds)
{
    if (auto found = MasterCache().Find(password, &salt, rounds))
        return *found;
    return DeriveMaster(password, salt, rounds);
}

QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), size) != 1)
        ThrowCrypto(u"No random numbers"_s);
    return bytes;
}

// A new salt is drawn only when no cached key fits. The caller must store the salt of the returned
// entry in the header, since it may come from an earlier file.
TMasterEntry MasterForWriting(const QByteArray &password)
{
    if (auto found = MasterCache().Find(password, nullptr, kRounds))
        return *found;
    return DeriveMaster(password, RandomBytes(kSaltSize), kRounds);
}

struct TFileKeys
{
    TKey cipher{};
    TKey mac{};
    // Wipes both keys on every exit from Encrypt and Decrypt, exceptions included.
    ~TFileKeys()
    {
        OPENSSL_cleanse(cipher.data(), cipher.size());
        OPENSSL_cleanse(mac.data(), mac.size());
    }
};

// Separate cipher and MAC keys for one file: HMAC(master, file salt + label).
void DrawFileKeys(const TMasterEntry &master, const QByteArray &fileSalt, TFileKeys &keys)
{
    // The two labels make the keys differ although master and salt are the same. They are part of
    // the format: changing one would make every existing container fail its tag check.
    const auto draw = [&](const char *label, TKey &out) {
        TMacCtx ctx = NewHmac(master.key.data(), master.key.size());
        HmacUpdate(ctx.get(), fileSalt.constData(), fileSalt.size());
        HmacUpdate(ctx.get(), label, static_cast<qint64>(qstrlen(label)));
        out = HmacFinal(ctx.get());
    };
    draw("cipher key", keys.cipher);
    draw("mac key", keys.mac);
}

// ---- Devices

void WriteOut(QIODevice &output, const char *data, qint64 size)
{
    // A partial write counts as a failure, because the container would otherwise lack bytes that
    // the tag covers.
    if (size > 0 && output.write(data, size) != size)
        throw EFileError(u"Cannot write the encrypted data: %1"_s.arg(output.errorString()));
}

// The caller chooses the text for a short read: a truncated header is reported as a foreign
// format, truncated data as damage.
QByteArray ReadExactly(QIODevice &input, qint64 size, const QString &shortText)
{
    const QByteArray bytes = input.read(size);
    if (bytes.size() != size)
        throw EReadError(shortText);
    return bytes;
}

void AppendByte(QByteArray &header, quint8 value)
{
    header.append(static_cast<char>(value));
}

void AppendField(QByteArray &header, const QByteArray &field)
{
    // The length is a single byte, so a field may hold at most 255 bytes; the salts and vectors
    // used here have at most 16.
    AppendByte(header, static_cast<quint8>(field.size()));
    header.append(field);
}

} // namespace

TEncryptionAlgorithm CipherFor(TEncryptionAlgorithm requested)
{
    // The result always has a row in kCiphers, which is why Encrypt may dereference FindCipher
    // without a check.
    return FindCipher(requested) ? requested : TEncryptionAlgorithm::eaAES;
}

void Encrypt(TEncryptionAlgorithm requested, QIODevice &input, QIODevice &output, const QByteArray &password,
             bool zeroIv)
{
    const TCipherInfo &info = *FindCipher(CipherFor(requested));
    const TCipher cipher = FetchCipher(info);
    // The vector length follows the cipher: 16 bytes for AES, 8 for the ciphers with 64-bit blocks
    // and 0 for RC4.
    const int ivSize = EVP_CIPHER_get_iv_length(cipher.get());
    const int keySize = EVP_CIPHER_get_key_length(cipher.get());
    LUM_ASSERT(keySize > 0 && keySize <= kKeySize && ivSize >= 0 && ivSize <= 16);

    const TMasterEntry master = MasterForWriting(password);
    const QByteArray fileSalt = RandomBytes(kSaltSize);
    const QByteArray iv = zeroIv ? QByteArray(ivSize, '\0') : RandomBytes(ivSize);
    TFileKeys keys;
    DrawFileKeys(master, fileSalt, keys);

    QByteArray header(kMagic, kMagicSize);
    AppendByte(header, kVersion);
    // Stores the cipher really used, not the one requested, so a request for eaIDEA is recorded as
    // eaAES and decrypts without further knowledge.
    AppendByte(header, static_cast<quint8>(info.algorithm));
    AppendByte(header, kKdfPbkdf2Sha256);
    // Writes the rounds with the highest byte first: 600000 becomes 00 09 27 C0.
    for (int shift = 24; shift >= 0; shift -= 8)
        AppendByte(header, static_cast<quint8>(master.rounds >> shift));
    AppendField(header, master.salt);
    AppendField(header, fileSalt);
    AppendField(header, iv);

    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), keys.cipher.data(),
                               reinterpret_cast<const unsigned char *>(iv.constData()), nullptr)
            != 1)
        ThrowCrypto(u"Encryption setup failed"_s);
    // The header goes into the MAC before the data, so a change to the rounds, a salt or the
    // vector is noticed as well. Decrypt has to feed the same bytes in the same order.
    TMacCtx mac = NewHmac(keys.mac.data(), keys.mac.size());
    HmacUpdate(mac.get(), header.constData(), header.size());
    WriteOut(output, header.constData(), header.size());

    // An update may return up to one block more than it was given, because the cipher carries an
    // incomplete block over from the previous call; the 32 extra bytes cover that.
    QByteArray out(kChunk + 32, Qt::Uninitialized);
    for (;;) {
        const QByteArray chunk = input.read(kChunk);
        // An empty read means either the end or an error. Data still waiting shows it was an
        // error, and stopping quietly there would seal a truncated input as if it were complete.
        if (chunk.isEmpty()) {
            if (!input.atEnd() || input.bytesAvailable() > 0)
                throw EFileError(u"Cannot read the data to encrypt: %1"_s.arg(input.errorString()));
            break;
        }
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                              reinterpret_cast<const unsigned char *>(chunk.constData()),
                              static_cast<int>(chunk.size()))
            != 1)
            ThrowCrypto(u"Encryption failed"_s);
        // The MAC covers the ciphertext, not the plaintext, so Decrypt can judge the data without
        // trusting its padding.
        HmacUpdate(mac.get(), out.constData(), written);
        WriteOut(output, out.constData(), written);
    }
    // Writes the last padded block. CBC always adds padding, so empty input still gives one block
    // and 16 bytes give 32 with AES; RC4 adds nothing here.
    int written = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written) != 1)
        ThrowCrypto(u"Encryption failed"_s);
    HmacUpdate(mac.get(), out.constData(), written);
    WriteOut(output, out.constData(), written);
    const TKey tag = HmacFinal(mac.get());
    WriteOut(output, reinterpret_cast<const char *>(tag.data()), tag.size());
}

void Decrypt(QIODevice &input, QIODevice &output, const QByteArray &password)
{
    // Counts from the current position to the end of the device, so the container must be the last
    // thing in it.
    const qint64 total = input.size() - input.pos();
    const QString notOurs = NotOurFormatText();
    if (total < kMagicSize || input.read(kMagicSize) != QByteArray(kMagic, kMagicSize))
        throw EReadError(notOurs);
    // Seven bytes: version, cipher, key derivation and four bytes of rounds.
    const QByteArray fixed = ReadExactly(input, 7, notOurs);
    if (static_cast<quint8>(fixed[0]) != kVersion)
        throw EReadError(u"The encrypted file was written by a newer version of this program."_s);
    // The byte may hold any value; one without a row in kCiphers gives null and is refused below.
    const TCipherInfo *info = FindCipher(static_cast<TEncryptionAlgorithm>(static_cast<quint8>(fixed[1])));
    quint32 rounds = 0;
    for (int i = 3; i < 7; ++i)
        rounds = (rounds << 8) | static_cast<quint8>(fixed[i]);
    if (!info || static_cast<quint8>(fixed[2]) != kKdfPbkdf2Sha256 || rounds < kMinRounds
        || rounds > kMaxRounds)
        throw EReadError(notOurs);
    // Reads as many bytes as the length byte states, up to 255. Whether that length fits is
    // checked once all three fields are in.
    const auto readField = [&]() {
        const QByteArray length = ReadExactly(input, 1, notOurs);
        return ReadExactly(input, static_cast<quint8>(length[0]), notOurs);
    };
    const QByteArray salt = readField();
    const QByteArray fileSalt = readField();
    const QByteArray iv = readField();

    const TCipher cipher = FetchCipher(*info);
    // The 3 stands for the length bytes. With AES the header takes 6 + 7 + 3 + 48 = 64 bytes, so a
    // container of 112 bytes leaves 112 - 64 - 32 = 16 bytes of data.
    const qint64 headerSize = kMagicSize + fixed.size() + 3 + salt.size() + fileSalt.size() + iv.size();
    const qint64 dataSize = total - headerSize - kTagSize;
    // Must come before the setup below, since OpenSSL reads a full vector from the pointer without
    // knowing how long the array is. It also spares a slow key derivation for a malformed header.
    if (salt.size() != kSaltSize || fileSalt.size() != kSaltSize
        || iv.size() != EVP_CIPHER_get_iv_length(cipher.get()) || dataSize < 0)
        throw EReadError(notOurs);

    const TMasterEntry master = MasterForReading(password, salt, rounds);
    TFileKeys keys;
    DrawFileKeys(master, fileSalt, keys);

    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), keys.cipher.data(),
                               reinterpret_cast<const unsigned char *>(iv.constData()), nullptr)
            != 1)
        ThrowCrypto(u"Decryption setup failed"_s);
    TMacCtx mac = NewHmac(keys.mac.data(), keys.mac.size());
    // Rebuilds the header exactly as Encrypt wrote it, length bytes included. Any difference in
    // layout would fail the tag of every container.
    QByteArray header(kMagic, kMagicSize);
    header += fixed;
    for (const QByteArray *field : {&salt, &fileSalt, &iv}) {
        AppendField(header, *field);
    }
    HmacUpdate(mac.get(), header.constData(), header.size());

    QByteArray out(kChunk + 32, Qt::Uninitialized);
    qint64 left = dataSize;
    // Bounded by the data size so that the tag is never decrypted as data: 100000 bytes are read
    // as 65536 and then 34464.
    while (left > 0) {
        const QByteArray chunk = ReadExactly(input, qMin(left, kChunk), WrongPasswordText());
        left -= chunk.size();
        HmacUpdate(mac.get(), chunk.constData(), chunk.size());
        int written = 0;
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                              reinterpret_cast<const unsigned char *>(chunk.constData()),
                              static_cast<int>(chunk.size()))
            != 1)
            ThrowCrypto(u"Decryption failed"_s);
        WriteOut(output, out.constData(), written);
    }
    // The comparison below takes the same time wherever the first difference lies.
    const QByteArray stored = ReadExactly(input, kTagSize, WrongPasswordText());
    const TKey tag = HmacFinal(mac.get());
    // The tag decides before the padding is looked at, so a wrong key can only ever say so.
    if (CRYPTO_memcmp(tag.data(), stored.constData(), kTagSize) != 0)
        throw EReadError(WrongPasswordText());
    // With padding on, OpenSSL holds back the last block until this call, so for CBC ciphers the
    // end of the plaintext is released only after the tag has matched. Data that is not a whole
    // number of blocks also fails here.
    int written = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written) != 1) {
        ERR_clear_error();
        throw EReadError(WrongPasswordText());
    }
    WriteOut(output, out.constData(), written);
}

QByteArray EncryptBytes(TEncryptionAlgorithm requested, const QByteArray &plain, const QByteArray &password,
                        bool zeroIv)
{
    // QBuffer needs a pointer to a non-const array, hence the local variable; the bytes themselves
    // are shared, not duplicated.
    QByteArray source = plain;
    QBuffer input(&source);
    input.open(QIODevice::ReadOnly);
    QByteArray result;
    QBuffer output(&result);
    output.open(QIODevice::WriteOnly);
    Encrypt(requested, input, output, password, zeroIv);
    return result;
}

QByteArray DecryptBytes(const QByteArray &container, const QByteArray &password)
{
    QByteArray source = container;
    QBuffer input(&source);
    input.open(QIODevice::ReadOnly);
    // Collected in a local array, so when Decrypt throws, the unverified plaintext is dropped and
    // the caller receives only the exception.
    QByteArray result;
    QBuffer output(&result);
    output.open(QIODevice::WriteOnly);
    Decrypt(input, output, password);
    return result;
}

} // namespace Lum::EncryptFormat
