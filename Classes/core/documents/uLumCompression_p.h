#pragma once

// The internals of uLumCompression: private work folders, unpacking limits, the check
// and the move of an unpacked tree, and the two archive back ends (libarchive and the 7zz program).
// Every routine here throws ELumError with a user-visible text.

#include "uLumCompression.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Lum::ArchiveDetail {

enum class TArchiveFormat
{
    Zip,
    SevenZip
};

enum class TZipCipher
{
    None,
    ZipCrypto,
    Aes256
};

struct TArchiveEntry
{
    QString Name; // as stored, "/" between folders
    qint64 Size = 0;
    bool IsFolder = false;
    bool IsLink = false;
    bool IsEncrypted = false;
};

// A fresh folder (mode 0700, hidden, unpredictable name) inside `parent`. It is removed with all it
// still holds when the object goes, so nothing of a failed operation stays behind.
class TPrivateFolder
{
public:
    explicit TPrivateFolder(const QString &parent);
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder &) = delete;
    TPrivateFolder &operator=(const TPrivateFolder &) = delete;

    const QString &Path() const { return m_path; }

private:
    QString m_path;
};

// Counts what an archive unpacks to against the limits; throws when a limit is passed.
class TUnpackBudget
{
public:
    explicit TUnpackBudget(const TExtractLimits &limits)
        : m_limits(limits)
    {}
    void AddEntry();
    // Announced sizes are checked before anything is written; actual bytes as they come.
    void Expect(qint64 bytes) const;
    void AddBytes(qint64 bytes);

private:
    TExtractLimits m_limits;
    qint64 m_entries = 0;
    qint64 m_bytes = 0;
};

// The entry name as shown in an error text (control characters as "?").
QString ShownName(const QString &name);
[[noreturn]] void ThrowUnsafeEntry(const QString &name);

// Checks an unpacked tree: only files, folders and links whose targets lie inside `stage`,
// within `limits`.
void VerifyStage(const QString &stage, const TExtractLimits &limits);

// Moves everything in `stage` into `target`, merging into existing folders and replacing files;
// every destination is joined inside `target`. All or nothing: every destination is checked
// before the first move, and when a move fails the earlier ones are undone and the replaced files
// put back before the error is thrown.
void MoveStageInto(const QString &stage, const QString &target);

// rename() that replaces `to`.
void MoveFileReplacing(const QString &from, const QString &to);

// ---- libarchive: ZIP (with or without a password) and 7-Zip without one

// Writes the files `base`/`names[i]` as entries `names[i]` into a new archive file `archive`.
// `level` is 0 (stored) to 9.
void WriteWithLibarchive(TArchiveFormat format, const QString &base, const QStringList &names,
                         const QString &archive, int level, TZipCipher cipher, const QByteArray &password);

// Appends the archive's entries to `entries` in archive order; throws on the first error (what was
// appended stays) and after more than `limits.MaxEntries` entries.
void ListWithLibarchive(TArchiveFormat format, const QString &archive, const QByteArray &password,
                        const TExtractLimits &limits, QList<TArchiveEntry> &entries);

// Unpacks the whole archive into the empty folder `stage`; with `dropFolders` every entry goes
// to the top of `stage` under its file name alone.
void ExtractWithLibarchive(TArchiveFormat format, const QString &archive, const QByteArray &password,
                           const QString &stage, const TExtractLimits &limits, bool dropFolders);

// ---- the 7zz program: 7-Zip with a password (given on its standard input)

void WriteWithSevenZip(const QString &base, const QStringList &names, const QString &archive, int level,
                       const QString &password);
QList<TArchiveEntry> ListWithSevenZip(const QString &archive, const QString &password);
// Lists first and refuses unsafe names and archives over the limits, then unpacks into `stage`
// (`dropFolders` as for ExtractWithLibarchive).
void ExtractWithSevenZip(const QString &archive, const QString &password, const QString &stage,
                         const TExtractLimits &limits, bool dropFolders);

// Whether a folder entry's name stands for the folder unpacked into ("./", "a/.."): such an entry
// is passed over rather than taken for an escape.
bool NamesFolderItself(const QString &name);

// The last part of an entry name ("a/b/c.eml" gives "c.eml").
QString EntryFileName(const QString &name);

} // namespace Lum::ArchiveDetail
