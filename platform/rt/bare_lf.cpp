#include "platform/rt/bare_lf.h"

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rt {
namespace {

// Most lines of a settings file end in CR LF, so the scan is where the copy
// spends its own time. It tests 64 bytes at once: each byte against LF and
// the byte before it against CR (AVX2 where the processor has it, else
// SSE2, which every x86-64 has; elsewhere a loop the compiler vectorises as
// it can). The vector scans tell a hit's place from the block's bits, as a
// file whose lines end in LF alone has one in nearly every block; the bytes
// are looked at one by one only where fewer than 64 are left (and by the
// portable loop in a block that has a hit).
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
// Of the 16 bytes at `data`, those that are an LF whose byte before is no
// CR, as bytes of all ones.
__m128i BareBytes16(const char* data) {
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data - 1));
  return _mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                          _mm_cmpeq_epi8(at, _mm_set1_epi8('\n')));
}

std::uint64_t Bits(__m128i bytes) { return std::uint32_t(_mm_movemask_epi8(bytes)); }

size_t Sse2(const char* data, size_t begin, size_t end) {
  size_t i = begin;
  for (; i + kScanBlock <= end; i += kScanBlock) {
    const __m128i b0 = BareBytes16(data + i), b1 = BareBytes16(data + i + 16);
    const __m128i b2 = BareBytes16(data + i + 32), b3 = BareBytes16(data + i + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3));
    if (__builtin_expect(_mm_movemask_epi8(any) != 0, 0)) {
      // Where lines end in LF alone, nearly every block has one: its place
      // is the lowest bit, with no second look at the bytes.
      const std::uint64_t bits = Bits(b0) | Bits(b1) << 16 | Bits(b2) << 32 | Bits(b3) << 48;
      return i + size_t(__builtin_ctzll(bits));
    }
  }
  return ByteByByte(data, i, end);
}

__attribute__((target("avx2"))) __m256i BareBytes32(const char* data) {
  const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data - 1));
  return _mm256_andnot_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')),
                             _mm256_cmpeq_epi8(at, _mm256_set1_epi8('\n')));
}

__attribute__((target("avx2"))) size_t Avx2(const char* data, size_t begin, size_t end) {
  size_t i = begin;
  for (; i + kScanBlock <= end; i += kScanBlock) {
    const __m256i b0 = BareBytes32(data + i), b1 = BareBytes32(data + i + 32);
    const __m256i any = _mm256_or_si256(b0, b1);
    if (__builtin_expect(!_mm256_testz_si256(any, any), 0)) {
      const std::uint64_t bits = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(b0))) |
                                 std::uint64_t(std::uint32_t(_mm256_movemask_epi8(b1))) << 32;
      return i + size_t(__builtin_ctzll(bits));
    }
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
