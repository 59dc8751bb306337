#include "settings/settings_scan.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

struct ScanCase {
  const char* name;
  std::string file;  // lines joined by LF
  const char* section;
  const char* key;
  LineNumber sectionLine;
  LineNumber keyLine;  // -1: missing; not looked for when the section is
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, FindsSectionAndKey) {
  const ScanCase& c = GetParam();
  Sandbox box;
  box.Write("VORDEX.INI", c.file);
  std::error_code ec;
  rt::TextStream stream = rt::Open(box.Path("VORDEX.INI"), rt::Mode::Read,
                                   rt::Share::DenyNone, ec);
  ASSERT_TRUE(stream);
  std::string line;
  LineNumber section = FindSection(*stream, c.section, line);
  EXPECT_EQ(section, c.sectionLine);
  if (section < 0) return;
  EXPECT_EQ(FindKey(*stream, section, c.key, line), c.keyLine);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScanTest,
    ::testing::Values(
        ScanCase{"LowerCaseHeader", "[preferences]\nDictPath=x", "Preferences",
                 "DictPath", 1, 2},
        ScanCase{"UpperCaseHeader", "[PREFERENCES]\nDictPath=x", "Preferences",
                 "DictPath", 1, 2},
        ScanCase{"BlanksBelongToTheName", "[ Preferences ]\nDictPath=x",
                 "Preferences", "DictPath", -1, -1},
        ScanCase{"TextAroundTheBrackets", "x [Preferences] y\nDictPath=x",
                 "Preferences", "DictPath", 1, 2},
        ScanCase{"CommentedHeader", "  ; [Preferences]\nDictPath=x",
                 "Preferences", "DictPath", -1, -1},
        ScanCase{"FirstBracketsOnly", "[a] [Preferences]\nDictPath=x",
                 "Preferences", "DictPath", -1, -1},
        ScanCase{"KeyOnlyUnderSecondHeader",
                 "[Preferences]\nA=1\n[Page]\n[Preferences]\nDictPath=x",
                 "Preferences", "DictPath", 1, -1},
        ScanCase{"KeyInOtherCases", "[Preferences]\nDICTPATH=D:\\X",
                 "Preferences", "DictPath", 1, 2},
        ScanCase{"CapitalisedKey", "[Page]\nSIZE=1", "Page", "Size", 1, 2},
        ScanCase{"TheWholeAlphabetFolded",
                 "[ABCDEFGHIJKLMNOPQRSTUVWXYZ]\nABCDEFGHIJKLMNOPQRSTUVWXYZ=1",
                 "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", 1, 2},
        ScanCase{"OnlyLettersFolded", "[Page]\nSize{=1", "Page", "Size[", 1, -1},
        ScanCase{"LeadingBlank", "[Preferences]\n DictPath=D:\\X",
                 "Preferences", "DictPath", 1, -1},
        ScanCase{"BlankBeforeEquals", "[Preferences]\nDictPath =D:\\X",
                 "Preferences", "DictPath", 1, -1},
        ScanCase{"LongerKey", "[Preferences]\nDictPathX=1\nDictPath=2",
                 "Preferences", "DictPath", 1, 3},
        ScanCase{"BracketedValueEndsTheSection",
                 "[Preferences]\nNote=[old]\nDictPath=x", "Preferences",
                 "DictPath", 1, -1},
        ScanCase{"KeysOwnLineEndsTheSection",
                 "[Preferences]\nDictPath=C:\\[1]", "Preferences", "DictPath",
                 1, -1},
        ScanCase{"FirstOfTwo", "[Preferences]\nDictPath=1\nDictPath=2",
                 "Preferences", "DictPath", 1, 2},
        ScanCase{"CountsCommentsAndBlanks",
                 "; comment\n[Preferences]\n\nDictPath=x", "Preferences",
                 "DictPath", 2, 4},
        ScanCase{"CommentedKey", "[Preferences]\n;DictPath=x\nDictPath=y",
                 "Preferences", "DictPath", 1, 3},
        ScanCase{"LastLineWithoutLineEnd", "[Page]\r\nSize=Letter", "Page",
                 "Size", 1, 2},
        ScanCase{"KeyInTheNextSection", "[Preferences]\n[Page]\nDictPath=x",
                 "Preferences", "DictPath", 1, -1},
        ScanCase{"EmptyFile", "", "Preferences", "DictPath", -1, -1},
        ScanCase{"LongLines",
                 std::string(300, 'x') + "\n[Preferences]\n" +
                     std::string(300, 'y') + "\nDictPath=x",
                 "Preferences", "DictPath", 2, 4}),
    [](const auto& info) { return info.param.name; });

TEST(CommentLineTest, WhiteSpaceBeforeTheSemicolon) {
  EXPECT_TRUE(IsCommentLine(";x"));
  EXPECT_TRUE(IsCommentLine(" \t\v\f\r;x"));
  EXPECT_FALSE(IsCommentLine("x;"));
  EXPECT_FALSE(IsCommentLine(""));
  // A byte above 127 is no white space.
  EXPECT_FALSE(IsCommentLine("\xa0;x"));
}

}  // namespace
