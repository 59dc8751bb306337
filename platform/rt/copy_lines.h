// Copying the lines of a text file to another in blocks, exactly as reading
// each line and writing it with an LF would, but without taking the lines
// apart: what the key update does with every line but the one it replaces.
#pragma once

#include <cstdint>

#include "platform/rt/block_writer.h"
#include "platform/rt/line_reader.h"

namespace rt {

// Copies the next `count` lines: a line that ends in CR LF is passed on as
// it stands, an LF alone becomes CR LF, and a last line without a line end
// gains one (a Ctrl-Z that ends the file is dropped). False when the file
// ended (or a read failed) first.
bool CopyLines(LineReader& from, BlockWriter& to, std::int64_t count);
// The same for every line left.
void CopyRest(LineReader& from, BlockWriter& to);

}  // namespace rt
