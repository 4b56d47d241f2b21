#include "uLumErrors.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void BrokenRule(int value)
{
    LUM_ASSERT(value > 0);
}

} // namespace

// A failed check names its unit by the file's own name: the folders the program was built in
// are no business of the user who reads the error.
TEST(LumAssert, ReportNamesTheUnitWithoutTheBuildFolders)
{
    try {
        BrokenRule(0);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Unit(), u"uLumErrorsTest.cpp"_s);
        EXPECT_EQ(e.Line(), 12);
        EXPECT_EQ(ExceptionText(e), u"Assertion failure (uLumErrorsTest.cpp, line 12)"_s);
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(u'/'));
    }
}
