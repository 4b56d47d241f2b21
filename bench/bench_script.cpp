// Time of a ten-line naming script run against one message N times (default 100,000), in each
// dialect, through RunScript as the naming step calls it: the script is compiled at the first
// run and taken from the cache after that. Aim: well under 20 microseconds a run.
//
// bench_script [count]

#include "LumBenchInput.h"
#include "uLumMailMessage.h"
#include "uLumScript.h"

#include <cstdio>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The cut to 40 characters comes before the removal of a leading "Re: ", so a long subject with
// that prefix ends up with 36. The subject set in main has 37 characters: the cut is skipped, the
// prefix goes, and 33 are left for the clean-up of file name characters.
const QString PascalNaming = u"var d, s: string;\n"
                             "d := FormatDateTime('yyyy-mm-dd', SubmitDate);\n"
                             "s := Trim(Subject);\n"
                             "if Length(s) > 40 then\n"
                             "  s := Copy(s, 1, 40);\n"
                             "if Pos('Re: ', s) = 1 then\n"
                             "  Delete(s, 1, 4);\n"
                             "s := ReplaceInvalidCharactersFilename(s, '_');\n"
                             "Result := TargetRootFolder + d + ' ' + LowerCase(Copy(MsgFrom, 1, 8)) + ' ' + s\n"
                             "  + '_' + IntToStr(Counter) + TargetFileExtension;"_s;

// The same steps as the Pascal script, so the two timings can be compared. Mid(s, 5) keeps the
// text from the fifth character on, which equals Delete(s, 1, 4); the name is returned through
// MAIN, and the underscore at the end of a line continues the statement.
const QString BasicNaming = u"Dim d, s\n"
                            "d = FormatDateTime(\"yyyy-mm-dd\", SubmitDate)\n"
                            "s = Trim(Subject)\n"
                            "If Len(s) > 40 Then\n"
                            "  s = Left(s, 40)\n"
                            "End If\n"
                            "If InStr(s, \"Re: \") = 1 Then s = Mid(s, 5)\n"
                            "s = ReplaceInvalidCharactersFilename(s, \"_\")\n"
                            "MAIN = TargetRootFolder & d & \" \" & LCase(Left(MsgFrom, 8)) & \" \" & s _\n"
                            "  & \"_\" & Counter & TargetFileExtension"_s;

} // namespace

int main(int argc, char **argv)
{
    LumBench::TArguments args;
    // Exit code 2 means bad arguments; a script that fails gives 1 at the end.
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    TLumMailMessage message;
    message.Headers.From.SetEmailAddress(u"Ann Smith <ann@example.com>"_s);
    message.Headers.ToList.AddEmailAddress(u"bob@example.org"_s);
    message.Headers.Subject = u"Re: Quarterly report: figures for Q1?"_s;
    message.Headers.MessageID = u"<id-1@example.com>"_s;
    message.Headers.SubmitDate.SetRfcGmtDateTime(u"Tue, 5 Mar 2024 13:07:09 +0000"_s);
    message.TextPart = {u"Hello"_s, u"Figures attached."_s};
    message.Counter = 7;

    int failures = 0;
    for (const auto &[name, script, language] :
         {std::tuple{"Pascal", PascalNaming, TScriptLanguage::slPascal},
          std::tuple{"Basic", BasicNaming, TScriptLanguage::slBasic}}) {
        std::optional<EScriptError> error;
        // This run stays outside the timing, because it bears the cost of compiling. It is also
        // the only one that asks for the error, and its result, made with Counter 7, is the sample
        // name printed below.
        const QString first = RunScript(&message, script, language, u"Inbox"_s, u"Mail/Inbox"_s, u"/out/"_s,
                                         u".eml"_s, {}, {}, {}, &error);
        if (error) {
            std::printf("%s: %s\n", name, error->what());
            ++failures;
            continue;
        }
        const qint64 start = LumBench::Clock();
        qsizetype total = 0;
        for (int i = 0; i < args.count; ++i) {
            // A new counter for each run gives a new name: the suffix goes from _0 to _99999 with
            // the default count.
            message.Counter = i;
            // The lengths are added up and printed, so the result of each run is used.
            total += RunScript(&message, script, language, u"Inbox"_s, u"Mail/Inbox"_s, u"/out/"_s, u".eml"_s, {},
                               {}, {})
                         .size();
        }
        const double ms = LumBench::ElapsedMs(start);
        // Milliseconds times 1000 over the count gives microseconds: 1500 ms for 100,000 runs is
        // 15 us a run.
        std::printf("%-7s %d runs: %9.1f ms, %6.2f us a run (\"%s\", %lld characters made)\n", name, args.count,
                    ms, ms * 1000.0 / args.count, qPrintable(first), static_cast<long long>(total));
    }
    return failures == 0 ? 0 : 1;
}
