// Times what grows with the size of one message or one folder: a To line of many addresses
// (decoded, added to a list, written back) and look-ups of unique ids among many.
//
//   bench_addresses [count]      count defaults to 100000

#include "uLumHeaders.h"
#include "uLumMessageName.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void Report(const char *step, qint64 count, const QElapsedTimer &timer)
{
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%-48s %9lld  %10.1f ms  %8.3f us each\n", step, static_cast<long long>(count), ms,
                count > 0 ? ms * 1000.0 / double(count) : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const long long parsed = argc > 1 ? std::atoll(argv[1]) : 100000;
    if (parsed <= 0 || parsed > 100000000) {
        std::fprintf(stderr, "usage: %s [count]\n", argv[0]);
        return 2;
    }
    const int count = static_cast<int>(parsed);

    // One To line: named, quoted and bare addresses, every one distinct.
    QString to = u"To: "_s;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            to += u",\r\n "_s;
        switch (i % 3) {
        case 0:
            to += u"Person %1 <person%1@example.com>"_s.arg(i);
            break;
        case 1:
            to += u"\"Last%1, First\" <last%1@lists.example.org>"_s.arg(i);
            break;
        default:
            to += u"bare%1@example.net"_s.arg(i);
        }
    }

    QElapsedTimer timer;
    {
        QStringList lines = to.split(u"\r\n"_s);
        timer.start();
        const QString value = UnfoldHeaderLines(lines).constFirst().mid(4);
        Report("unfold the To line", count, timer);
        timer.start();
        const std::size_t mailboxes = ParseHeaderAddressList(value).size();
        Report("read its value as an address list", count, timer);
        if (mailboxes != std::size_t(count))
            return 1;
    }
    TLumHeaders headers;
    timer.start();
    headers.LoadHeadersFromString(to);
    Report("decode a To line", count, timer);
    if (headers.ToList.Count() != count) {
        std::fprintf(stderr, "decoded %d addresses of %d\n", headers.ToList.Count(), count);
        return 1;
    }

    TLumEmailList list;
    timer.start();
    for (int i = 0; i < count; ++i)
        list.AddEmailAddress(headers.ToList.Items(i).EmailAddress());
    Report("add to an address list (parsed again)", count, timer);

    timer.start();
    for (int i = 0; i < count; ++i)
        list.AddEmailAddress(headers.ToList.Items(i).EmailAddress());
    Report("add the same addresses again (all duplicates)", count, timer);

    headers.SubmitDate.GmtDate = NowGmt();
    timer.start();
    headers.EncodeHeaders(false);
    Report("encode the headers with that To line", count, timer);

    // Unique ids of a folder: every fourth without a Message-ID field.
    QStringList ids;
    ids.reserve(count);
    const TDateTime base = NowGmt();
    for (int i = 0; i < count; ++i) {
        const QString messageId = i % 4 == 0 ? QString() : u"<%1@mail.example.com>"_s.arg(i);
        ids.append(BuildUniqueId(base - i / 86400.0, messageId, u"sender%1@example.com"_s.arg(i % 1000)));
    }
    // Look-ups: the ids themselves, the same messages seen without a Message-ID, and ids absent.
    QStringList queries;
    queries.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString q = ids[i];
        if (i % 3 == 1)
            q = q.left(17) + u"00000000"_s;
        else if (i % 3 == 2)
            q = q.left(17) + u"ABCDEF01"_s;
        queries.append(q);
    }

    TLumUniqueIdSet set;
    timer.start();
    for (const QString &id : std::as_const(ids))
        set.Add(id);
    Report("build a unique-id set", count, timer);

    qint64 found = 0;
    timer.start();
    for (const QString &q : std::as_const(queries))
        found += SearchUniqueIdInList(q, set) ? 1 : 0;
    Report("look up unique ids in the set", count, timer);

    // The plain list is read whole for every look-up: a sample is enough to show the cost.
    const int sample = std::min(count, 1000);
    qint64 foundInList = 0, foundInSet = 0;
    timer.start();
    for (int i = 0; i < sample; ++i)
        foundInList += SearchUniqueIdInList(queries[i], ids) ? 1 : 0;
    Report("look up unique ids in the plain list (sample)", sample, timer);
    for (int i = 0; i < sample; ++i)
        foundInSet += SearchUniqueIdInList(queries[i], set) ? 1 : 0;
    if (foundInList != foundInSet) {
        std::fprintf(stderr, "set and list disagree: %lld against %lld\n", static_cast<long long>(foundInSet),
                     static_cast<long long>(foundInList));
        return 1;
    }
    std::printf("found %lld of %d look-ups\n", static_cast<long long>(found), count);
    return 0;
}
