#include "fuzz/settings_model.h"

#include <algorithm>

namespace fuzzing {
namespace {

constexpr char kCtrlZ = 26;
// Long lines, though not past the stream's 512 KiB read buffer: lines
// longer than that are the text stream's own tests to cover.
constexpr std::size_t kMaxPadding = 200000;

bool IsWhite(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == ' ';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsComment(const std::string& line) {
  for (char c : line) {
    if (!IsWhite(c)) return c == ';';
  }
  return false;
}

// The positions of the first `[` and the first `]` after it, if both exist.
bool Brackets(const std::string& line, std::size_t& left, std::size_t& right) {
  left = line.find('[');
  if (left == std::string::npos) return false;
  right = line.find(']', left + 1);
  return right != std::string::npos;
}

std::size_t ParseCount(std::string_view digits) {
  std::size_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    count = std::min(kMaxPadding, count * 10 + std::size_t(c - '0'));
  }
  return count;
}

}  // namespace

SettingsInput ParseSettingsInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view header[4];
  std::size_t start = 0;
  for (std::string_view& field : header) {
    const std::size_t lf = all.find('\n', start);
    if (lf == std::string_view::npos) return SettingsInput{.file = std::string(all)};
    field = all.substr(start, lf - start);
    start = lf + 1;
  }
  SettingsInput input;
  input.section = header[0];
  input.key = header[1];
  // The setup driver refuses a value with a line break before any update.
  input.value.clear();
  for (char c : header[2]) {
    if (c != '\r') input.value += c;
  }
  input.file.assign(ParseCount(header[3]), 'x');
  input.file += all.substr(start);
  return input;
}

std::vector<std::string> ReadLines(std::string_view file) {
  if (!file.empty() && file.back() == kCtrlZ) file.remove_suffix(1);
  std::vector<std::string> lines;
  std::string current;
  for (char c : file) {
    if (c != '\n') {
      current += c;
      continue;
    }
    if (!current.empty() && current.back() == '\r') current.pop_back();
    lines.push_back(current);
    current.clear();
  }
  // A last line without an LF: a CR that ends it is its line end (a CR LF
  // that lost its LF), so a lone CR there is an empty line.
  if (!current.empty()) {
    if (current.back() == '\r') current.pop_back();
    lines.push_back(current);
  }
  return lines;
}

std::string OpenedForUpdate(std::string_view file) {
  if (!file.empty() && file.back() == kCtrlZ) file.remove_suffix(1);
  return std::string(file);
}

Location Locate(const std::vector<std::string>& lines, std::string_view section,
                std::string_view key) {
  Location found;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::size_t left, right;
    if (IsComment(lines[i]) || !Brackets(lines[i], left, right)) continue;
    if (NamesEqual(std::string_view(lines[i]).substr(left + 1, right - left - 1),
                   section)) {
      found.section = std::int64_t(i + 1);
      break;
    }
  }
  if (found.section < 0) return found;
  for (++i; i < lines.size(); ++i) {
    std::size_t left, right;
    if (IsComment(lines[i])) continue;
    if (Brackets(lines[i], left, right)) break;  // the next section
    const std::size_t equals = lines[i].find('=');
    if (equals == std::string::npos) continue;
    if (NamesEqual(std::string_view(lines[i]).substr(0, equals), key)) {
      found.key = std::int64_t(i + 1);
      break;
    }
  }
  return found;
}

}  // namespace fuzzing
