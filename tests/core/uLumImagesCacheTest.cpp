/*
 * Checks which image addresses may be fetched and how a cache keeps images as files in one folder.
 * MakeName turns an address into a path in that folder, and the tests use it to find, plant or
 * remove the file that belongs to an address. Beside the files the cache holds two lists in
 * memory, the file names and the excluded addresses. Both are filled at creation, the excluded
 * ones from ExcludedUrls.txt, and that file is written when the cache is destroyed. Tests that
 * read it therefore close the cache with a pair of braces first.
 */
#include "uLumImagesCache.h"

#include "LumTestSupport.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// Each test gets its own empty folder. Folder() ends in "/", the form in which the cache reports
// its folder, so paths can be compared as plain strings.
class ImagesCacheTest : public ::testing::Test
{
protected:
    QString Folder() const { return m_dir.path() + u'/'; }
    QString Path(const QString &name) const { return Folder() + name; }
    // Every entry of the folder, hidden ones included.
    QStringList Entries() const
    {
        // Hidden entries are asked for so that a temporary file with a leading dot would be seen
        // as well.
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

} // namespace

// ---- Addresses that may be fetched

TEST(ImageAddressTest, OnlyWebAddressesAreFetched)
{
    struct TCase
    {
        QString address;
        QString fetched; // empty: refused
    };
    const TCase cases[] = {
        {u"http://h.example/logo.png"_s, u"http://h.example/logo.png"_s},
        {u"HTTPS://H.example/a.png?x=1"_s, u"https://h.example/a.png?x=1"_s},
        {u"  //cdn.example/p.gif "_s, u"http://cdn.example/p.gif"_s},
        {u"www.example.com/logo.png"_s, u"http://www.example.com/logo.png"_s},
        {u"www.example.com:8080/logo.png"_s, u"http://www.example.com:8080/logo.png"_s},
        {u"http://h.example/a b.png"_s, u"http://h.example/a%20b.png"_s},
        {u"http://h.example/a\r\nCookie: x.png"_s, u"http://h.example/a%0D%0ACookie:%20x.png"_s},
        {u"file:///srv/www.example/secret.png"_s, QString()},
        {u"ftp://www.example.com/a.png"_s, QString()},
        {u"gopher://www.example.com/1"_s, QString()},
        {u"cid:www.part@example"_s, QString()},
        {u"javascript:www.example()"_s, QString()},
        {u"data:image/png;base64,www."_s, QString()},
        {u"http:/no-host.png"_s, QString()},
        {u""_s, QString()},
    };
    for (const TCase &c : cases) {
        const QUrl url = ImageAddressToUrl(c.address);
        EXPECT_EQ(url.isValid() ? QString::fromUtf8(url.toEncoded()) : QString(), c.fetched)
            << c.address.toStdString();
    }
}

// ---- Cache names

TEST_F(ImagesCacheTest, PlainAddressesKeepTheHostAndSegmentName)
{
    const TImagesCache cache(Folder());
    // The host is put in lower case, and characters unfit for a file name become "_", so
    // a:b*c|.png turns into a_b_c_.png.
    const std::pair<QString, QString> cases[] = {
        {u"http://h.example/logo.png"_s, u"[h.example]logo.png"_s},
        {u"https://H.Example/a:b*c|.png"_s, u"[h.example]a_b_c_.png"_s},
        {u"www.example.com/logo.png"_s, u"[www.example.com]logo.png"_s},
        {u"http://h.example/"_s, u"[h.example]"_s},
        {u"http://h.example:8080/logo.png"_s, u"[h.example]logo.png"_s}, // a port alone keeps the plain name
    };
    for (const auto &[address, name] : cases)
        EXPECT_EQ(cache.MakeName(address), Path(name)) << address.toStdString();
}

TEST_F(ImagesCacheTest, AddressesThatWouldShareANameGetTheirOwnFile)
{
    const TImagesCache cache(Folder());
    const QString longStem = QString(300, u'a');
    // Four labels of 60 letters, three dots and ".example" make 251 characters. With the brackets
    // and logo.png the plain name would have 261, so a long host has to be shortened as well as a
    // long segment.
    const QString hugeHost = QStringList(4, QString(60, u'h')).join(u'.') + u".example"_s;
    // Each address would clash with another one, or leave the folder, if only host and last
    // segment were used. The two built on longStem differ only in the letter after 300 equal ones,
    // so cutting the name short without a mark of its own would make them one file.
    const QString addresses[] = {
        u"http://h.example/logo.png"_s,
        u"http://h.example/logo.png?v=1"_s,
        u"http://h.example/logo.png?v=2"_s,
        u"http://h.example/a/logo.png"_s,
        u"http://h.example/b/logo.png"_s,
        u"http://h.example:8080/logo.png?v=1"_s,
        u"http://user@h.example/logo.png"_s,
        u"http://h.example/logo.png#top"_s,
        u"http://h.example/img.php?id=1"_s,
        u"http://h.example/img.php?id=2"_s,
        u"http://h.example/"_s + longStem + u"x.png"_s,
        u"http://h.example/"_s + longStem + u"y.png"_s,
        u"http://h.example/"_s + longStem + u".png"_s + QString(300, u'e'),
        u"http://"_s + hugeHost + u"/logo.png"_s,
        u"http://h.example/../../etc/passwd"_s,
        u"http://h.example/..\\..\\x.png"_s,
        u"file:///srv/www.example/secret.png"_s,
    };
    QSet<QString> names;
    for (const QString &address : addresses) {
        const QString name = cache.MakeName(address);
        names.insert(name);
        const QString filePart = QFileInfo(name).fileName();
        EXPECT_TRUE(IsPathInsideFolder(Folder(), name)) << name.toStdString();
        // Stricter than the check before it: the file must lie directly in the folder, not in a
        // subfolder made from the path of the address.
        EXPECT_EQ(QFileInfo(name).absolutePath() + u'/', Folder()) << name.toStdString();
        EXPECT_LE(filePart.toUtf8().size(), MaxFilenameBytes) << address.toStdString();
        EXPECT_TRUE(filePart.startsWith(u'[')) << name.toStdString();
    }
    // A set drops duplicates, so equal sizes mean that no two addresses share a name.
    EXPECT_EQ(names.size(), std::size(addresses));

    // The readable part stays: host first, then the segment with its extension.
    const QRegularExpression tagged(uR"(^\[h\.example#[0-9a-f]{16}\]logo\.png$)"_s);
    EXPECT_TRUE(
        tagged.match(QFileInfo(cache.MakeName(u"http://h.example/a/logo.png?v=1"_s)).fileName()).hasMatch());
    // Entry 10 is the first address with the long stem; shortening takes from the stem and keeps
    // the extension.
    EXPECT_TRUE(cache.MakeName(addresses[10]).endsWith(u".png"_s));
}

// ---- The cache's files and lists

TEST_F(ImagesCacheTest, CreationListsTheFolderAndLoadsTheExcludedList)
{
    // These are written before the cache is made, because it reads the folder and the excluded
    // list at creation. The excluded list mixes both kinds of line end.
    WriteFileBytes(Path(u"[h.example]a.png"_s), "A");
    QDir().mkpath(Path(u"sub"_s));
    WriteFileBytes(Path(u"ExcludedUrls.txt"_s), "http://x.example/1.png\r\nhttp://x.example/2.png\n");
    {
        TImagesCache cache(m_dir.path()); // no trailing "/": added
        EXPECT_EQ(cache.CacheFolder(), Folder());
        // The listing takes in whatever the folder holds, the excluded list and the subfolder too.
        // Upper case sorts before "[" and that before lower case.
        EXPECT_EQ(cache.FilenameList(),
                  QStringList({Path(u"ExcludedUrls.txt"_s), Path(u"[h.example]a.png"_s), Path(u"sub"_s)}));
        EXPECT_EQ(cache.ExcludedUrlList(),
                  QStringList({u"http://x.example/1.png"_s, u"http://x.example/2.png"_s}));
        EXPECT_TRUE(cache.UrlExist(u"http://h.example/a.png"_s));
        // UrlExist is true for an excluded address as well as for a cached one, and the excluded
        // list is compared without regard to case. That is also why the second spelling of 3.png
        // below adds no entry.
        EXPECT_TRUE(cache.UrlExist(u"HTTP://X.EXAMPLE/1.PNG"_s));
        EXPECT_FALSE(cache.UrlExist(u"http://h.example/b.png"_s));
        cache.AddUrlToExcludedList(u"http://x.example/3.png"_s);
        cache.AddUrlToExcludedList(u"http://X.example/3.png"_s);
    }
    EXPECT_EQ(ReadFileBytes(Path(u"ExcludedUrls.txt"_s)),
              "http://x.example/1.png\nhttp://x.example/2.png\nhttp://x.example/3.png\n");

    // Two levels are missing, so creating only the last one would not do.
    const QString missing = m_dir.path() + u"/new/cache"_s;
    {
        const TImagesCache cache(missing);
    }
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_EQ(ReadFileBytes(missing + u"/ExcludedUrls.txt"_s), QByteArray());
}

TEST_F(ImagesCacheTest, AnImageIsStoredOnceAndLeavesTheExcludedList)
{
    TImagesCache cache(Folder());
    const QString address = u"http://h.example/a b.png"_s;
    cache.AddUrlToExcludedList(address);
    cache.AddUrlToCache(address, "first");
    // The first image stays: an address that already has its file is not written again.
    cache.AddUrlToCache(address, "second");

    const QString file = Path(u"[h.example]a b.png"_s);
    EXPECT_EQ(ReadFileBytes(file), "first");
    // Only the image is there, since the cache is still open and has not yet written its excluded
    // list.
    EXPECT_EQ(Entries(), QStringList({u"[h.example]a b.png"_s}));
    EXPECT_EQ(cache.FilenameList(), QStringList({file}));
    EXPECT_TRUE(cache.ExcludedUrlList().isEmpty());

    // The raw address of the HTML finds the file of the decoded one.
    QString found;
    EXPECT_TRUE(cache.GetFilenameFromUrl(u"http://h.example/a%20b.png"_s, found));
    EXPECT_EQ(found, file);
    EXPECT_FALSE(cache.GetFilenameFromUrl(u"http://h.example/other.png"_s, found));
    // The path is filled in even when the answer is false, so the caller learns where the image
    // would go.
    EXPECT_EQ(found, Path(u"[h.example]other.png"_s));
}

TEST_F(ImagesCacheTest, ConcurrentStoresOfOneAddressLeaveOneWholeImage)
{
    TImagesCache cache(Folder());
    const QString address = u"http://h.example/race.png"_s;
    std::vector<std::thread> writers;
    // Eight threads each store 1 MiB of a single letter, so bytes of two writers in one file show
    // up as two different letters. The letter is captured by value because the loop changes it;
    // the cache and the address may be captured by reference because all threads are joined before
    // the test goes on.
    for (char fill = 'a'; fill < 'a' + 8; ++fill)
        writers.emplace_back(
            [&cache, &address, fill] { cache.AddUrlToCache(address, QByteArray(1 << 20, fill)); });
    for (std::thread &writer : writers)
        writer.join();

    const QByteArray stored = ReadFileBytes(cache.MakeName(address));
    // Must hold before the next check, which takes the first byte as the letter that the whole
    // file should have.
    ASSERT_EQ(stored.size(), 1 << 20);
    EXPECT_EQ(stored, QByteArray(1 << 20, stored.at(0))) << "bytes of two writers mixed";
    EXPECT_EQ(Entries(), QStringList({u"[h.example]race.png"_s})) << "temporary files left behind";
    EXPECT_EQ(cache.FilenameList().size(), 1);
}

TEST_F(ImagesCacheTest, EraseDeletesListedFilesAndTheExcludedListIsWrittenAnew)
{
    WriteFileBytes(Path(u"[h.example]1.png"_s), "1");
    WriteFileBytes(Path(u"ExcludedUrls.txt"_s), "http://x.example/1.png\n");
    {
        TImagesCache cache(Folder());
        cache.AddUrlToCache(u"http://h.example/2.png"_s, "2");
        WriteFileBytes(Path(u"unlisted.png"_s), "u"); // made behind the cache's back
        // Erasing goes by the list of file names. ExcludedUrls.txt was in the folder at creation
        // and is therefore listed and deleted too, while unlisted.png came later and stays.
        cache.EraseCache();
        EXPECT_TRUE(cache.FilenameList().isEmpty());
        EXPECT_TRUE(cache.ExcludedUrlList().isEmpty());
        EXPECT_FALSE(cache.UrlExist(u"http://x.example/1.png"_s));
        EXPECT_EQ(Entries(), QStringList({u"unlisted.png"_s}));
    }
    // Closing the cache writes the excluded list again, now empty.
    EXPECT_EQ(Entries(), QStringList({u"ExcludedUrls.txt"_s, u"unlisted.png"_s}));
    EXPECT_EQ(ReadFileBytes(Path(u"ExcludedUrls.txt"_s)), QByteArray());
}

TEST_F(ImagesCacheTest, DeleteAndExcludeRemovesTheFileAndKeepsTheAddressOut)
{
    const QString address = u"http://h.example/bad.png?id=4"_s;
    {
        TImagesCache cache(Folder());
        cache.AddUrlToCache(address, "not a picture");
        const QString file = cache.MakeName(address);
        ASSERT_TRUE(QFileInfo::exists(file));
        cache.DeleteAndExcludeUrl(address);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(cache.FilenameList().contains(file));
        // The file is gone but the address still counts as known, through the excluded list, so a
        // caller that asks first does not fetch it again.
        EXPECT_TRUE(cache.UrlExist(address));
        cache.DeleteAndExcludeUrl(u"http://h.example/never.png"_s); // not cached: excluded all the same
    }
    // A new cache reads what the closed one wrote, which shows that the exclusion lasts and keeps
    // its order.
    const TImagesCache reopened(Folder());
    EXPECT_EQ(reopened.ExcludedUrlList(), QStringList({address, u"http://h.example/never.png"_s}));
    EXPECT_TRUE(reopened.UrlExist(address));
}

TEST_F(ImagesCacheTest, UrlExistTrustsTheListsAndGetFilenameTheDisk)
{
    TImagesCache cache(Folder());
    const QString gone = u"http://h.example/gone.png"_s;
    cache.AddUrlToCache(gone, "g");
    // Removed without telling the cache: its list still names the file, so UrlExist stays true,
    // while GetFilenameFromUrl looks at the disk and says no.
    QFile::remove(cache.MakeName(gone));
    QString file;
    EXPECT_TRUE(cache.UrlExist(gone));
    EXPECT_FALSE(cache.GetFilenameFromUrl(gone, file));

    const QString late = u"http://h.example/late.png"_s;
    // The opposite case: the file comes after the folder was listed, so UrlExist knows it only
    // once GetFilenameFromUrl has found it and added it to the list.
    WriteFileBytes(cache.MakeName(late), "l");
    EXPECT_FALSE(cache.UrlExist(late));
    EXPECT_TRUE(cache.GetFilenameFromUrl(late, file));
    EXPECT_TRUE(cache.UrlExist(late)) << "a file found on disk is listed";
}

TEST_F(ImagesCacheTest, ALinkPlantedInTheFolderLeadsNowhere)
{
    QTemporaryDir outside;
    const QString secret = outside.path() + u"/secret.png"_s;
    WriteFileBytes(secret, "secret");
    TImagesCache cache(Folder());
    const QString address = u"http://h.example/logo.png"_s;
    // The link has exactly the name the cache would use for this address and points to a file in
    // another folder. Reading must not treat it as a cached image, and storing must not write
    // through it into the target.
    ASSERT_TRUE(QFile::link(secret, cache.MakeName(address)));

    QString file;
    EXPECT_FALSE(cache.GetFilenameFromUrl(address, file));
    cache.AddUrlToCache(address, "overwritten");
    EXPECT_EQ(ReadFileBytes(secret), "secret");
}
