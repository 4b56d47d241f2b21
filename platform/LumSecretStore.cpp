/*
 * Encrypts passwords for saving and decrypts them again, using AES-256-GCM from OpenSSL with a
 * random key kept in a file of the user's own. ProtectSecret and UnprotectSecret both get that key
 * from LoadKey, which makes the file when it is missing. A saved text is a marker followed by
 * Base64 of nonce, encrypted bytes and tag, in that order. Protecting reports failure by throwing,
 * unprotecting by returning false.
 */
#include "LumSecretStore.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// The marker and the sizes below define the saved format: changing one makes texts already saved
// unreadable. 12 bytes is also OpenSSL's default nonce length for GCM, which is why no call sets
// it.
constexpr QLatin1StringView kMarker("{LUMSEC1}");
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Keeps threads of this process from creating the key file at the same time; between processes
// O_EXCL does that.
std::mutex g_keyLock;

[[noreturn]] void KeyError(const QString &path, const QString &what)
{
    throw Lum::EFileError(u"The key for saved passwords (\"%1\") %2"_s.arg(path, what));
}

// Reads the user's key, making it on first use. The file is created exclusively with mode 0600
// so that no other user can ever read it.
QByteArray LoadKey()
{
    std::lock_guard<std::mutex> guard(g_keyLock);
    const QString path = SecretKeyFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link. That error is not
    // ENOENT, so no new key is made and the call ends in "cannot be opened".
    int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        QByteArray key(kKeySize, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
            KeyError(path, u"cannot be generated"_s);
        const int wfd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (wfd >= 0) {
            // The key must be on disk before anything is encrypted with it, or a power loss could
            // leave saved passwords without their key. A partly written file is removed, as later
            // calls would find it damaged.
            const bool ok = ::write(wfd, key.constData(), kKeySize) == kKeySize && ::fsync(wfd) == 0;
            ::close(wfd);
            if (!ok) {
                ::unlink(native.constData());
                KeyError(path, u"cannot be written"_s);
            }
            return key;
        }
        // EEXIST means another process made the file since the first open; its key is used and the
        // one generated here dropped, so both work with the same key.
        if (errno != EEXIST)
            KeyError(path, u"cannot be created"_s);
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        KeyError(path, u"cannot be opened"_s);
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file examined is the one read
    // below even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        KeyError(path, u"does not belong to this user"_s);
    }
    // Takes away access for group and others: mode 0644 gives 0644 & 0077 = 0044, which is not
    // zero, so it is set to 0600.
    if ((st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    QByteArray key(kKeySize, '\0');
    const ssize_t n = ::read(fd, key.data(), kKeySize);
    ::close(fd);
    if (n != kKeySize)
        KeyError(path, u"is damaged"_s);
    return key;
}

struct TCipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

} // namespace

QString SecretKeyFile()
{
    return AppDataFolder() + u"/Lumora Desktop/.secret-key"_s;
}

bool IsProtectedSecret(const QString &saved)
{
    return saved.startsWith(kMarker);
}

QString ProtectSecret(const QString &plain)
{
    // An empty password stays empty, and no key file is made for it.
    if (plain.isEmpty())
        return QString();
    const QByteArray key = LoadKey();
    const QByteArray data = plain.toUtf8();
    // A new nonce per call: GCM loses its protection when one repeats under the same key. It also
    // makes the same password give a different text each time.
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceSize) != 1)
        throw Lum::ELumError(u"No random numbers for protecting a password"_s);
    // GCM output is as long as its input. "abc" takes 12 + 3 + 16 = 31 bytes, so 44 Base64
    // characters, or 53 with the marker.
    QByteArray out(kNonceSize + data.size() + kTagSize, '\0');
    memcpy(out.data(), nonce.constData(), kNonceSize);
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto *cipher = reinterpret_cast<unsigned char *>(out.data() + kNonceSize);
    // The order matters: the tag exists only after EncryptFinal. That call also overwrites len, so
    // the tag's place is worked out from data.size().
    const bool ok = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<int>(data.size()))
            == 1
        && EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + data.size()) == 1;
    if (!ok)
        throw Lum::ELumError(u"A password could not be protected"_s);
    return kMarker + QString::fromLatin1(out.toBase64());
}

bool UnprotectSecret(const QString &saved, QString &plain)
{
    plain.clear();
    // Text without the marker is taken as a password saved unencrypted and returned unchanged; an
    // empty text takes this path too.
    if (!IsProtectedSecret(saved)) {
        plain = saved;
        return true;
    }
    const QByteArray raw = QByteArray::fromBase64(saved.mid(kMarker.size()).toLatin1());
    // fromBase64 skips characters it does not know, so damaged text may come out short. Below 12 +
    // 16 = 28 bytes the data size worked out further down would be negative.
    if (raw.size() < kNonceSize + kTagSize)
        return false;
    QByteArray key;
    try {
        key = LoadKey();
    } catch (const Lum::ELumError &) {
        return false;
    }
    const qsizetype dataSize = raw.size() - kNonceSize - kTagSize;
    QByteArray out(dataSize, '\0');
    QByteArray tag = raw.right(kTagSize);
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    // DecryptFinal compares the tag, so it has to be set before. It fails for altered data or
    // another key; the bytes in out are unverified until then, which is why plain is filled only
    // after success.
    const bool ok = ctx
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(raw.constData()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char *>(raw.constData() + kNonceSize),
                             static_cast<int>(dataSize))
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), dst + len, &len) == 1;
    if (!ok)
        return false;
    plain = QString::fromUtf8(out);
    return true;
}

} // namespace LumPlatform
