#include "platform/copy_lines.h"

#include <cstring>

#include "platform/bare_lf.h"

namespace rt {
namespace {

// Passes on the complete lines from the reader's position up to `end`, just
// after an LF, putting a CR before each LF that lacks one.
void PassOn(LineReader& from, BlockWriter& to, size_t end) {
  const char* data = from.data();
  size_t start = from.pos();
  size_t scan = start;
  if (scan == 0) {
    // Nothing stands before the first byte here: an LF there ends an empty
    // line. Any other byte may be the held end of a long line (see
    // MoreOfLine), and is no LF.
    if (data[0] == '\n') {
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
    if (end == 0) {
      if (!MoreOfLine(from, to)) {
        CopyLastLine(from, to, 1);
        return;
      }
      continue;
    }
    PassOn(from, to, end);
  }
}

}  // namespace rt
