#include "platform/copy_lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt {
namespace {

// Whether [at, at + 64) holds an LF that no CR precedes; the byte before
// `at` is there to look at. Most lines of a settings file end in CR LF, so
// the copy spends its time here: on x86 four 16-byte compares at a time
// (SSE2, which every x86-64 has), elsewhere in a form the compiler turns
// into vector instructions.
constexpr size_t kScanBlock = 64;

bool HasBareLf(const char* at) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i bare = _mm_setzero_si128();
  for (size_t i = 0; i < kScanBlock; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i - 1));
    bare = _mm_or_si128(bare, _mm_andnot_si128(_mm_cmpeq_epi8(before, cr),
                                               _mm_cmpeq_epi8(here, lf)));
  }
  return _mm_movemask_epi8(bare) != 0;
#else
  unsigned char bare = 0;
  for (size_t j = 0; j < kScanBlock; ++j) bare |= (at[j] == '\n') & (at[j - 1] != '\r');
  return bare != 0;
#endif
}

// The first LF in [begin, end) that no CR precedes, or end. begin > 0: the
// byte before it is there to look at.
size_t FindBareLf(const char* data, size_t begin, size_t end) {
  size_t i = begin;
  while (i + kScanBlock <= end && !HasBareLf(data + i)) i += kScanBlock;
  for (; i < end; ++i) {
    if (data[i] == '\n' && data[i - 1] != '\r') return i;
  }
  return end;
}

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
