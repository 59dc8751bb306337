// Fuzzes the line reader and the two searches on files of any bytes: every
// line comes out as the reading rules say, and FindSection and FindKey stop
// on the lines the rules name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/settings_model.h"
#include "platform/runtime.h"
#include "settings/settings_scan.h"
#include "tests/support/sandbox.h"

namespace {

rt::TextStream OpenFile(const std::string& path) {
  std::error_code ec;
  rt::TextStream stream = rt::Open(path, rt::Mode::Read, rt::Share::DenyNone, ec);
  FUZZ_CHECK(stream);
  return stream;
}

// Reads as the update's copy loop does: until the end or a failed read.
std::vector<std::string> ReadAll(rt::TextFile& stream) {
  std::vector<std::string> lines;
  std::string line;
  while (!rt::AtEnd(stream) && ReadSettingsLine(stream, line)) {
    lines.push_back(line);
  }
  FUZZ_CHECK(!rt::Failed(stream));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing_support::Sandbox box;
  static const std::string path = box.Path("VORDEX.INI");

  const fuzzing::SettingsInput input = fuzzing::ParseSettingsInput(data, size);
  box.Write("VORDEX.INI", input.file);
  const std::vector<std::string> expected = fuzzing::ReadLines(input.file);

  FUZZ_CHECK(ReadAll(*OpenFile(path)) == expected);

  const fuzzing::Location want =
      fuzzing::Locate(expected, input.section, input.key);
  rt::TextStream stream = OpenFile(path);
  std::string line;
  const LineNumber section = FindSection(*stream, input.section, line);
  FUZZ_CHECK(section == want.section);
  if (section < 0) return 0;
  FUZZ_CHECK(line == expected[size_t(section - 1)]);
  const LineNumber key = FindKey(*stream, section, input.key, line);
  FUZZ_CHECK(key == want.key);
  if (key > 0) FUZZ_CHECK(line == expected[size_t(key - 1)]);
  return 0;
}
