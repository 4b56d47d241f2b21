// Time of N messages (default 100,000) put through the fixed patterns that a bounce check uses,
// three ways: compiling each pattern at every call (what RegExMatch once did), RegExMatch, and
// expressions compiled once by the caller. RegExMatch should stay close to the last.
//
// bench_regex [count] [folder of messages]: with a folder, the messages' first lines are the
// input, else generated delivery reports.

#include "LumBenchInput.h"
#include "uLumRegEx.h"

#include <QRegularExpression>

#include <cstdio>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

struct TPattern
{
    QString pattern;
    bool dotAll, caseLess, extended;
    bool onWhole; // matched against the whole text, else against each line
};

// The kinds of patterns a bounce check runs on every message.
const TPattern Patterns[] = {
    {uR"(^[245]\.\d{1,3}\.\d{1,3})"_s, false, false, false, false},
    {uR"(\s([245]\.\d{1,3}\.\d{1,3}))"_s, false, false, false, true},
    {uR"((SMTP\serror|RCPT\sTO:).*\s([245]\d\d)\s)"_s, true, true, true, true},
    {uR"(\s([245]\d\d))"_s, false, false, false, true},
    {uR"(\b[A-Z0-9._%+-]+@[^\s<>()\[\]",;:]+\.[A-Z0-9]+\b)"_s, false, true, false, false},
};

struct TInput
{
    QString whole;
    QStringList lines;
};

std::vector<TInput> Inputs(const LumBench::TArguments &args)
{
    std::vector<TInput> inputs;
    for (const QString &path : LumBench::MessageFiles(args.folder, 1000)) {
        // The report's first lines are what the check reads of most messages.
        const QString text = QString::fromUtf8(LumBench::ReadHead(path, 4096));
        inputs.push_back({text, text.split(u'\n').mid(0, 8)});
    }
    if (inputs.empty()) {
        for (int i = 0; i < 100; ++i) {
            const QString text = u"Reporting-MTA: dns; mx%1.example.org\n"
                                 "Final-Recipient: rfc822; user%1@example.com\n"
                                 "Action: failed\n"
                                 "Status: 5.%2.1\n"
                                 "Diagnostic-Code: smtp; 550 SMTP error from remote mail server after RCPT TO:"
                                 "<user%1@example.com>: 550 5.1.1 unknown user \n"_s.arg(i)
                                     .arg(i % 8);
            inputs.push_back({text, text.split(u'\n')});
        }
    }
    return inputs;
}

QRegularExpression::PatternOptions Options(const TPattern &p)
{
    QRegularExpression::PatternOptions options;
    if (p.caseLess)
        options |= QRegularExpression::CaseInsensitiveOption;
    if (p.dotAll)
        options |= QRegularExpression::DotMatchesEverythingOption;
    if (p.extended)
        options |= QRegularExpression::ExtendedPatternSyntaxOption;
    return options;
}

// Runs `match` for every pattern over `count` messages; returns the matched characters so that
// no way can skip its work.
template<typename Match> qsizetype Run(int count, const std::vector<TInput> &inputs, Match match)
{
    qsizetype matched = 0;
    for (int i = 0; i < count; ++i) {
        const TInput &input = inputs[static_cast<std::size_t>(i) % inputs.size()];
        for (std::size_t p = 0; p < std::size(Patterns); ++p) {
            if (Patterns[p].onWhole) {
                matched += match(p, input.whole).size();
            } else {
                // As the check does: the lines in turn until one matches.
                for (const QString &line : input.lines) {
                    const QString found = match(p, line);
                    matched += found.size();
                    if (!found.isEmpty())
                        break;
                }
            }
        }
    }
    return matched;
}

} // namespace

int main(int argc, char **argv)
{
    LumBench::TArguments args;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;
    const std::vector<TInput> inputs = Inputs(args);

    std::vector<QRegularExpression> compiled;
    for (const TPattern &p : Patterns)
        compiled.emplace_back(p.pattern, Options(p));

    auto report = [&](const char *way, double ms, qsizetype matched) {
        std::printf("%-34s %d messages: %9.1f ms (%lld characters matched)\n", way, args.count, ms,
                    static_cast<long long>(matched));
    };

    qint64 start = LumBench::Clock();
    const qsizetype fresh = Run(args.count, inputs, [](std::size_t p, const QString &subject) {
        const QRegularExpression re(Patterns[p].pattern, Options(Patterns[p]));
        const QRegularExpressionMatch m = re.match(TrimControls(subject));
        return m.hasMatch() ? m.captured(0) : QString();
    });
    const double freshMs = LumBench::ElapsedMs(start);
    report("compiled at every call", freshMs, fresh);

    start = LumBench::Clock();
    const qsizetype cached = Run(args.count, inputs, [](std::size_t p, const QString &subject) {
        const TPattern &t = Patterns[p];
        return RegExMatch(subject, t.pattern, t.dotAll, t.caseLess, t.extended);
    });
    const double cachedMs = LumBench::ElapsedMs(start);
    report("RegExMatch", cachedMs, cached);

    start = LumBench::Clock();
    const qsizetype once = Run(args.count, inputs, [&compiled](std::size_t p, const QString &subject) {
        const QRegularExpressionMatch m = compiled[p].match(TrimControls(subject));
        return m.hasMatch() ? m.captured(0) : QString();
    });
    const double onceMs = LumBench::ElapsedMs(start);
    report("compiled once by the caller", onceMs, once);

    std::printf("RegExMatch takes %.2f times the time of expressions compiled once\n", cachedMs / onceMs);
    return fresh == cached && cached == once ? 0 : 1;
}
