// Every scan for an LF without its CR gives the answer of the byte-at-a-time
// one, wherever the LF, the CR before it, or a block's edge falls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rt/bare_lf.h"

namespace {

std::vector<rt::NamedScan> Scans() {
  rt::NamedScan scans[8];
  return std::vector<rt::NamedScan>(scans, scans + rt::AvailableBareLfScans(scans, 8));
}

// A text of CR LF lines, 200 bytes from `begin` on, with `change` put at
// `at`: an LF alone, a CR that no longer precedes its LF, or nothing.
struct Text {
  std::string bytes;
  size_t begin;
};

Text CrLfText(size_t begin) {
  Text text{std::string(begin, 'p'), begin};
  while (text.bytes.size() < begin + 200) text.bytes += "key=value\r\n";
  text.bytes.resize(begin + 200);
  return text;
}

TEST(BareLfTest, EveryScanFindsTheFirstLfWithoutItsCrWhereverItIs) {
  const std::vector<rt::NamedScan> scans = Scans();
  ASSERT_GE(scans.size(), 2u);
  for (size_t begin : {1, 7, 63, 64, 65}) {
    for (size_t at = begin; at < begin + 200; ++at) {
      for (const char* change : {"\n", "x", "\n\n", "\r\r"}) {
        Text text = CrLfText(begin);
        text.bytes.replace(at, std::string(change).size(), change);
        text.bytes.resize(begin + 200);
        for (size_t end : {at + 1, begin + 130, begin + 200}) {
          if (end > text.bytes.size()) continue;
          const size_t expected = scans[0].scan(text.bytes.data(), begin, end);
          for (const rt::NamedScan& scan : scans) {
            ASSERT_EQ(scan.scan(text.bytes.data(), begin, end), expected)
                << scan.name << ": begin " << begin << ", \"" << change << "\" at " << at
                << ", end " << end;
          }
        }
      }
    }
  }
}

// A file whose lines end in LF alone has a hit in nearly every block, and
// mixed ends put hits and CR LFs side by side: each scan gives every hit in
// turn, as the copy asks for them.
TEST(BareLfTest, EveryScanFindsEachLfAloneInTurn) {
  const std::vector<rt::NamedScan> scans = Scans();
  for (const char* line : {"key=value\n", "k\n", "\n", "a=b\r\nc=d\n", "\r\n\n\r"}) {
    std::string text = "p";
    while (text.size() < 300) text += line;
    const size_t end = text.size();
    for (const rt::NamedScan& scan : scans) {
      std::vector<size_t> hits;
      for (size_t at = scan.scan(text.data(), 1, end); at != end;
           at = scan.scan(text.data(), at + 1, end)) {
        hits.push_back(at);
      }
      std::vector<size_t> expected;
      for (size_t at = 1; at < end; ++at) {
        if (text[at] == '\n' && text[at - 1] != '\r') expected.push_back(at);
      }
      EXPECT_EQ(hits, expected) << scan.name << ", lines \"" << line << "\"";
    }
  }
}

TEST(BareLfTest, FindBareLfAnswersAsTheScansDo) {
  Text text = CrLfText(1);
  EXPECT_EQ(rt::FindBareLf(text.bytes.data(), 1, text.bytes.size()), text.bytes.size());
  text.bytes[150] = '\n';
  EXPECT_EQ(rt::FindBareLf(text.bytes.data(), 1, text.bytes.size()), 150u);
}

}  // namespace
