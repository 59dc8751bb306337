#include "platform/bare_lf.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rt {
namespace {

// Most lines of a settings file end in CR LF, so the scan is where the copy
// spends its own time. It tests 64 bytes at once: each byte against LF and
// the byte before it against CR (AVX2 where the processor has it, else
// SSE2, which every x86-64 has; elsewhere a loop the compiler vectorises as
// it can), and looks at the bytes one by one only in a block that has one.
constexpr size_t kScanBlock = 64;

size_t ByteByByte(const char* data, size_t i, size_t end) {
  for (; i < end; ++i) {
    if (data[i] == '\n' && data[i - 1] != '\r') return i;
  }
  return end;
}

size_t Portable(const char* data, size_t begin, size_t end) {
  size_t i = begin;
  for (; i + kScanBlock <= end; i += kScanBlock) {
    unsigned char bare = 0;
    for (size_t j = i; j < i + kScanBlock; ++j) {
      bare |= (data[j] == '\n') & (data[j - 1] != '\r');
    }
    if (bare) break;
  }
  return ByteByByte(data, i, end);
}

#if defined(__SSE2__)
size_t Sse2(const char* data, size_t begin, size_t end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  size_t i = begin;
  for (; i + kScanBlock <= end; i += kScanBlock) {
    __m128i bare = _mm_setzero_si128();
    for (size_t j = 0; j < kScanBlock; j += 16) {
      const auto* at = reinterpret_cast<const __m128i*>(data + i + j);
      const auto* before = reinterpret_cast<const __m128i*>(data + i + j - 1);
      bare = _mm_or_si128(bare, _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(before), cr),
                                                 _mm_cmpeq_epi8(_mm_loadu_si128(at), lf)));
    }
    if (_mm_movemask_epi8(bare) != 0) break;
  }
  return ByteByByte(data, i, end);
}

__attribute__((target("avx2"))) size_t Avx2(const char* data, size_t begin, size_t end) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  size_t i = begin;
  for (; i + kScanBlock <= end; i += kScanBlock) {
    __m256i bare = _mm256_setzero_si256();
    for (size_t j = 0; j < kScanBlock; j += 32) {
      const auto* at = reinterpret_cast<const __m256i*>(data + i + j);
      const auto* before = reinterpret_cast<const __m256i*>(data + i + j - 1);
      bare = _mm256_or_si256(
          bare, _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(before), cr),
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256(at), lf)));
    }
    if (!_mm256_testz_si256(bare, bare)) break;
  }
  return ByteByByte(data, i, end);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// The scan FindBareLf runs, chosen once.
BareLfScan Fastest() {
#if defined(__SSE2__)
  return HasAvx2() ? Avx2 : Sse2;
#else
  return Portable;
#endif
}

}  // namespace

size_t FindBareLf(const char* data, size_t begin, size_t end) {
  static const BareLfScan scan = Fastest();
  return scan(data, begin, end);
}

size_t AvailableBareLfScans(NamedScan* scans, size_t capacity) {
  size_t count = 0;
  auto add = [&](const char* name, BareLfScan scan) {
    if (count < capacity) scans[count++] = {name, scan};
  };
  add("ByteByByte", [](const char* data, size_t begin, size_t end) {
    return ByteByByte(data, begin, end);
  });
  add("Portable", Portable);
#if defined(__SSE2__)
  add("Sse2", Sse2);
  if (HasAvx2()) add("Avx2", Avx2);
#endif
  return count;
}

}  // namespace rt
