#include "platform/rt/copy_lines.h"

#include <cstring>

#include "platform/rt/bare_lf.h"

namespace rt {
namespace {

// Passes on the complete lines from the reader's position up to `end`, just
// after an LF, putting a CR before each LF that lacks one.
void PassOn(LineReader& from, BlockWriter& to, size_t end) {
  const char* data = from.data();
  size_t start = from.pos();
  size_t scan = start;
  if (scan == 0) {
    // The byte before the first one here is the reader's to tell: an LF
    // there lacks its CR unless that byte is one (an aligned write can end
    // between the two). Any other byte may be the held end of a long line
    // (see MoreOfLine), and is no LF.
    if (data[0] == '\n' && from.before() != '\r') {
      to.Append("\r\n", 2);
      start = 1;
    }
    scan = 1;
  }
  for (;;) {
    const size_t bare = FindBareLf(data, scan, end);
    to.Append(data + start, bare - start);
    if (bare == end) break;
    to.Append("\r\n", 2);
    start = scan = bare + 1;
  }
  from.Take(end - from.pos());
  from.setMidLine(false);
}

// The same, but for the lines of the file's middle, where more follows:
// only as much goes out as ends the new file on a block boundary, written
// from where it stands in the read buffer; the rest stays there, to go out
// with the next read's lines. After a replaced line of another length the
// new file's blocks stand off those of the old one: one short block
// realigns them, and every write after it is whole blocks, none copied.
// Lines with an LF that lacks its CR are passed on as PassOn passes them.
void PassOnAligned(LineReader& from, BlockWriter& to, size_t end) {
  const char* data = from.data();
  const size_t start = from.pos();
  const size_t first = start == 0 ? 1 : start;
  if ((start == 0 && data[0] == '\n' && from.before() != '\r') ||
      FindBareLf(data, first, end) != end) {
    PassOn(from, to, end);
    return;
  }
  const size_t taken = to.AppendWholeBlocks(data + start, end - start);
  if (taken == 0) return;
  from.Take(taken);
  from.setMidLine(data[start + taken - 1] != '\n');
}

// Reads on when the buffer holds no LF after the reader's position. A line
// longer than the buffer is passed on but for its last two bytes, which tell
// whether a CR ends it (before an LF, or before the Ctrl-Z at the end of the
// file). False at the end of the file or on a read error.
bool MoreOfLine(LineReader& from, BlockWriter& to) {
  const size_t held = from.size() - from.pos();
  if (held == from.capacity()) {
    to.Append(from.data() + from.pos(), held - 2);
    from.Take(held - 2);
    from.setMidLine(true);
  }
  return from.ReadMore();
}

// The file has ended inside a line: the bytes still held are its end.
bool CopyLastLine(LineReader& from, BlockWriter& to, std::int64_t count) {
  if (from.failed()) return false;
  size_t end = from.size();
  if (end > from.pos() && from.data()[end - 1] == kCtrlZ) --end;
  if (end == from.pos() && !from.midLine()) return false;
  // A CR that ends the file is the line's end, as ReadLine takes it.
  if (end > from.pos() && from.data()[end - 1] == '\r') --end;
  to.Append(from.data() + from.pos(), end - from.pos());
  to.Append("\r\n", 2);
  from.Take(from.size() - from.pos());
  from.setMidLine(false);
  return count == 1;
}

// The position just after the first (or, with `last`, the last) LF in what
// the reader holds, or 0 when it holds none.
size_t AfterLf(const LineReader& from, bool last) {
  if (from.pos() == from.size()) return 0;
  const char* begin = from.data() + from.pos();
  const size_t size = from.size() - from.pos();
  const void* lf = last ? memrchr(begin, '\n', size) : std::memchr(begin, '\n', size);
  return lf == nullptr ? 0 : static_cast<const char*>(lf) - from.data() + 1;
}

}  // namespace

bool CopyLines(LineReader& from, BlockWriter& to, std::int64_t count) {
  while (count > 0) {
    const size_t end = AfterLf(from, false);
    if (end == 0) {
      if (!MoreOfLine(from, to)) return CopyLastLine(from, to, count);
      continue;
    }
    PassOn(from, to, end);
    --count;
  }
  return true;
}

void CopyRest(LineReader& from, BlockWriter& to) {
  for (;;) {
    const size_t end = AfterLf(from, true);
    if (end != 0) PassOnAligned(from, to, end);
    if (!MoreOfLine(from, to)) {
      // The end of the file: what the aligned writes left of its lines, then
      // its last line.
      if (const size_t rest = AfterLf(from, true); rest != 0) PassOn(from, to, rest);
      CopyLastLine(from, to, 1);
      return;
    }
  }
}

}  // namespace rt
