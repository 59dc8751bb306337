#include "settings/settings_scan.h"

#include "platform/names.h"

namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

bool ReadSettingsLine(rt::TextFile& stream, std::string& line) {
  // The stream has already taken the line end off, CR LF or LF. A CR that is
  // still at the end stood before the line end on disk; it is kept so that
  // the line is written back as it was.
  return rt::ReadLine(stream, line);
}

bool IsCommentLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsWhiteSpace(line[i])) ++i;
  return i < line.size() && line[i] == ';';
}

bool SectionHeaderName(std::string_view line, std::string_view& name) {
  if (IsCommentLine(line)) return false;
  size_t left = line.find('[');
  if (left == std::string_view::npos) return false;
  size_t right = line.find(']', left + 1);
  if (right == std::string_view::npos) return false;
  name = line.substr(left + 1, right - left - 1);
  return true;
}

LineNumber FindSection(rt::TextFile& stream, std::string_view name,
                       std::string& line) {
  LineNumber counter = 0;
  while (!rt::AtEnd(stream)) {
    ++counter;
    if (!ReadSettingsLine(stream, line)) return -1;
    std::string_view header;
    if (SectionHeaderName(line, header) && os2::EqualsFolded(header, name)) {
      return counter;
    }
  }
  return -1;
}

LineNumber FindKey(rt::TextFile& stream, LineNumber sectionLine,
                   std::string_view key, std::string& line) {
  LineNumber counter = sectionLine;
  while (!rt::AtEnd(stream)) {
    ++counter;
    if (!ReadSettingsLine(stream, line)) return -1;
    if (IsCommentLine(line)) continue;
    std::string_view header;
    if (SectionHeaderName(line, header)) return -1;  // the section has ended
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The key runs from the first column to the first equals sign.
    if (equals == key.size() &&
        os2::EqualsFolded(std::string_view(line).substr(0, equals), key)) {
      return counter;
    }
  }
  return -1;
}
