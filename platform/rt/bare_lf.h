// Looking for an LF that no CR precedes: the copy of the settings file's
// lines passes every byte through this scan, as an LF alone gains a CR.
#pragma once

#include <cstddef>

namespace rt {

// The first LF in [begin, end) of `data` that no CR precedes, or end.
// begin > 0: the byte before it is there to look at. The fastest of the
// scans below that the processor runs.
size_t FindBareLf(const char* data, size_t begin, size_t end);

// Each way of scanning, for the tests: the same answers, 64 bytes at a
// time in vector instructions where the processor has them.
using BareLfScan = size_t (*)(const char* data, size_t begin, size_t end);
struct NamedScan {
  const char* name;
  BareLfScan scan;
};
// Every scan this processor can run, the byte-at-a-time one first.
size_t AvailableBareLfScans(NamedScan* scans, size_t capacity);

}  // namespace rt
