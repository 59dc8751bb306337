#include "platform/os2/wildcard.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

void PrintTo(const WildcardCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

class WildcardTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTest, MatchesAsOs2Does) {
  const WildcardCase& c = GetParam();
  EXPECT_EQ(os2::MatchesWildcard(c.pattern, c.name), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, WildcardTest,
    ::testing::Values(
        // `*.*` is every name, with or without a dot.
        WildcardCase{"*.*", "VORDEX.INI", true},
        WildcardCase{"*.*", "README", true},
        WildcardCase{"*.*", "a.b.c", true},
        WildcardCase{"*.*", ".profile", true},
        WildcardCase{"*.*", "trailing.", true},
        WildcardCase{"*", "any.thing", true},
        // The deletion pattern: every name that begins with VORDEX.
        WildcardCase{"VORDEX*.*", "VORDEX.INI", true},
        WildcardCase{"VORDEX*.*", "vordex1.tpl", true},
        WildcardCase{"VORDEX*.*", "Vordex", true},
        WildcardCase{"VORDEX*.*", "VORDEX Letter.tpl.bak", true},
        WildcardCase{"VORDEX*.*", "VORDE.INI", false},
        WildcardCase{"VORDEX*.*", "MyVORDEX.INI", false},
        WildcardCase{"VORDEX*.*", ".VORDEX.INI", false},
        WildcardCase{"VORDEX*.*", "QZ_-Quib.191", false},
        // Only A to Z are folded.
        WildcardCase{"\xC4*.*", "\xE4.txt", false},
        WildcardCase{"[a]", "[A]", true},
        // `?`: one character, none at a dot or at the end.
        WildcardCase{"A?C", "ABC", true},
        WildcardCase{"A?C", "AC", false},
        WildcardCase{"AB?", "AB", true},
        WildcardCase{"AB??", "ABC", true},
        WildcardCase{"A?.TXT", "A.TXT", true},
        WildcardCase{"A?.TXT", "AB.TXT", true},
        WildcardCase{"A?.TXT", "ABC.TXT", false},
        WildcardCase{"A?B", "A.B", false},
        // `.*` at the end also matches where the name has no dot.
        WildcardCase{"README.*", "README", true},
        WildcardCase{"README.*", "readme.md", true},
        WildcardCase{"README.*", "READMEX", false},
        WildcardCase{"A.B", "A", false},
        // Literal names compare whole, in any case.
        WildcardCase{"QZ_-Quib.191", "qz_-quib.191", true},
        WildcardCase{"QZ_-Quib.191", "QZ_-Quib.1911", false},
        WildcardCase{"", "", true},
        WildcardCase{"", "x", false},
        // Many stars stay cheap and exact.
        WildcardCase{"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        WildcardCase{"**x**", "abxcd", true}));

}  // namespace
