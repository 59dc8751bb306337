// The reading rules of the settings file: lines, comments, section headers
// and key lines, applied to an open text stream. These only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime.h"

// Line numbers count every line read since the stream was opened or rewound,
// comments and blank lines included; the first line is 1. -1 means not found.
using LineNumber = std::int64_t;

// Reads the next line, of any length, without its line end, into `line`.
// False when no further line could be read.
bool ReadSettingsLine(rt::TextFile& stream, std::string& line);

// A line whose first character that is not white space is a semicolon.
bool IsCommentLine(std::string_view line);

// The section name of a header line: the text between the first `[` and the
// first `]` after it. False when the line is no header (comments included).
bool SectionHeaderName(std::string_view line, std::string_view& name);

// The line number of the first header of section `name`, read from a stream
// that has just been opened; the stream is left after the header line.
// `line` is the caller's line buffer.
LineNumber FindSection(rt::TextFile& stream, std::string_view name,
                       std::string& line);

// The line number of the first line of `key` in the section whose header
// FindSection just found at `sectionLine`, reading on from there; -1 when the
// section ends (a header, or the end of the file) first.
LineNumber FindKey(rt::TextFile& stream, LineNumber sectionLine,
                   std::string_view key, std::string& line);
