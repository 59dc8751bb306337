// CopyLines and CopyRest must write exactly what reading each line with
// ReadLine and writing it back with Write would: the settings update relies
// on that to copy the lines around the one it replaces a block at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/rt/block_writer.h"
#include "platform/rt/line_reader.h"
#include "platform/rt/text_file.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

class CopyLinesTest : public ::testing::Test {
 protected:
  // The file `content` rewritten with line `keyLine` as "KEY=new", one line
  // at a time: each read with ReadLine and written with Write.
  std::string ByLines(const std::string& content, std::int64_t keyLine) {
    return Rewrite(content, [&](rt::TextFile& in, rt::TextFile& out) {
      std::string line;
      std::int64_t counter = 0;
      while (!rt::AtEnd(in)) {
        ++counter;
        if (!rt::ReadLine(in, line)) break;
        rt::Write(out, counter == keyLine ? std::string("KEY=new") : line);
        rt::Write(out, "\n");
      }
    });
  }

  // The same through CopyLines and CopyRest.
  std::string ByBlocks(const std::string& content, std::int64_t keyLine) {
    return Rewrite(content, [&](rt::TextFile& in, rt::TextFile& out) {
      if (!rt::CopyLines(in, out, keyLine - 1)) return;
      std::string line;
      if (!rt::ReadLine(in, line)) return;
      rt::Write(out, "KEY=new\n");
      rt::CopyRest(in, out);
    });
  }

 private:
  template <typename Copy>
  std::string Rewrite(const std::string& content, Copy copy) {
    sandbox_.Write("in", content);
    std::error_code ec;
    rt::TextStream in =
        rt::Open(sandbox_.Path("in"), rt::Mode::Read, rt::Share::DenyNone, ec);
    EXPECT_TRUE(in) << ec.message();
    const std::string outName = sandbox_.Path("out" + std::to_string(next_++));
    rt::TextStream out =
        rt::Open(outName, rt::Mode::CreateUpdate, rt::Share::DenyNone, ec);
    EXPECT_TRUE(out) << ec.message();
    if (!in || !out) return "<not opened>";
    // The reading pass before the copy, as FindSection and FindKey make it.
    std::string line;
    rt::ReadLine(*in, line);
    rt::Rewind(*in);
    copy(*in, *out);
    EXPECT_FALSE(out->writer().Flush());
    std::string written = sandbox_.Read(outName.substr(sandbox_.root().size() + 1));
    EXPECT_FALSE(rt::Discard(std::move(out)));
    return written;
  }

  Sandbox sandbox_;
  int next_ = 0;
};

// Line ends of every kind, where the rules for them differ.
TEST_F(CopyLinesTest, SmallFilesComeOutAsLineByLine) {
  const std::string kCases[] = {
      "",
      "a\r\nb\r\n",
      "a\nb\n",
      "a\r\nb",
      "a\r\r\nb\r\n",
      "a\rb\r\nc\r",
      "\n\n\r\n\r\n\n",
      "\r\n",
      "\n",
      "\r",
      "abc\x1a",
      "abc\r\n\x1a",
      "\x1a",
      "abc\x1a\x1a",
      "a\x1a\r\nb\x1a" "c\r\n",
      "[Preferences]\r\nDictPath=C:\\OLD\r\nDocPath=C:\\DOC\nMacroPath=M",
  };
  for (const std::string& content : kCases) {
    for (std::int64_t keyLine = 1; keyLine <= 7; ++keyLine) {
      EXPECT_EQ(ByLines(content, keyLine), ByBlocks(content, keyLine))
          << "content \"" << content << "\", key line " << keyLine;
    }
  }
}

// The copy looks for an LF without its CR many bytes at a time: one at any
// offset, a CR LF pair split between two of those blocks, and an LF right
// after a CR that ends another line all come out as line by line.
TEST_F(CopyLinesTest, AnLfAtAnyOffsetOfTheScanComesOutAsLineByLine) {
  const std::string kRun(150, 'x');
  for (size_t at = 0; at < 140; ++at) {
    for (const char* lineEnd : {"\n", "\r\n", "\r\r\n"}) {
      const std::string content = "KEY=old\r\n" + kRun.substr(0, at) + lineEnd +
                                  kRun + "\r\n" + kRun.substr(at) + "\n";
      EXPECT_TRUE(ByLines(content, 1) == ByBlocks(content, 1))
          << "line end " << std::string(lineEnd).size() << " at " << at;
    }
  }
}

// After a replaced line of another length than the old one, the copy writes
// one short block and then whole blocks from the read buffer, leaving what
// does not fill one for the next read: the split may fall anywhere, between
// a CR and its LF too. Old values shorter, as long and longer than the new
// one; the key first, in the middle and last; files around the writer's
// block and the reader's buffer.
TEST_F(CopyLinesTest, ALineOfAnotherLengthComesOutAsLineByLine) {
  constexpr size_t kBlock = rt::BlockWriter::kBlockSize;
  constexpr size_t kRead = rt::LineReader::kReadSize;
  // "KEY=new\r\n" is 9 bytes: a first line this long puts the CR of the
  // line after it last in the new file's first block.
  const size_t kCrAtTheEdge = kBlock - 9 - 1;
  for (const size_t oldValue : {size_t(0), size_t(3), size_t(40)}) {
    for (const size_t filler : {kCrAtTheEdge - 1, kCrAtTheEdge, kCrAtTheEdge + 1}) {
      for (const size_t size : {2 * kBlock - 1, 2 * kBlock + 5, kRead - 3, kRead + 17}) {
        for (const char* ending : {"\r\n", ""}) {
          std::string lines[3] = {"KEY=" + std::string(oldValue, 'o'),
                                  std::string(filler, 'f'), ""};
          std::string content = lines[0] + "\r\n" + lines[1] + "\r\n";
          for (int i = 0; content.size() < size; ++i) content += "k" + std::to_string(i) + "=v\r\n";
          content += "last=line";
          content += ending;
          const std::int64_t count = std::count(content.begin(), content.end(), '\n') +
                                     (*ending == '\0' ? 1 : 0);
          for (const std::int64_t keyLine : {std::int64_t(1), count / 2, count}) {
            EXPECT_TRUE(ByLines(content, keyLine) == ByBlocks(content, keyLine))
                << "old value of " << oldValue << ", filler " << filler << ", "
                << content.size() << " bytes, key line " << keyLine << " of " << count;
          }
        }
      }
    }
  }
}

// Files of several buffers, so that every kind of line end, a CR LF pair
// split between two reads among them, meets a buffer's edge somewhere.
TEST_F(CopyLinesTest, LargeFilesComeOutAsLineByLine) {
  const std::string kLines[] = {"key=value\r\n", "key=value\n",
                                "k\r\r\n", "\r\n", "\n", "x\ry\r\n"};
  std::string content;
  for (unsigned i = 0; content.size() < 3u * 1024 * 1024; ++i) {
    content += kLines[(i * 7 + i / 5) % 6];
  }
  for (std::int64_t keyLine : {1, 2, 40000, 250001}) {
    EXPECT_TRUE(ByLines(content, keyLine) == ByBlocks(content, keyLine))
        << "key line " << keyLine;
  }
  EXPECT_TRUE(ByLines(content + "tail\x1a", 3) ==
              ByBlocks(content + "tail\x1a", 3));
}

// A line longer than any buffer is passed on in parts; its end still decides.
TEST_F(CopyLinesTest, LinesLongerThanABufferComeOutAsLineByLine) {
  const std::string kLong(3 * 1024 * 1024 + 7, 'v');
  const std::string kCases[] = {
      "a\r\n" + kLong + "\r\nb\r\n",  "a\r\n" + kLong + "\nb\n",
      "a\r\n" + kLong,                "a\r\n" + kLong + "\r",
      "a\r\n" + kLong + "\x1a",       "a\r\n" + kLong + "\r\r\n",
      kLong + "\r\n" + kLong + "\n",
  };
  for (const std::string& content : kCases) {
    for (std::int64_t keyLine : {1, 2, 3}) {
      EXPECT_TRUE(ByLines(content, keyLine) == ByBlocks(content, keyLine))
          << "case of " << content.size() << " bytes, key line " << keyLine;
    }
  }
  // A last line that fills a buffer exactly, whatever power of two its size
  // is, and ends in a Ctrl-Z or a CR: most of it has gone out before the end
  // of the file shows, and the line still gains its line end.
  for (size_t size = 1 << 12; size <= 1 << 22; size <<= 1) {
    for (const std::string end : {"\x1a", "\r", "\r\x1a"}) {
      const std::string content = std::string(size - end.size(), 'v') + end;
      EXPECT_TRUE(ByLines(content, 2) == ByBlocks(content, 2))
          << size << " bytes ending in " << end.size();
    }
  }
}

}  // namespace
