// The C runtime's text streams and temporary names, as the utility uses them:
// CR LF on disk, LF in memory, drive paths and host paths alike. Every stream
// is owned by a TextStream and closed when that goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace rt {

class TextFile;
struct TextFileCloser {
  void operator()(TextFile* file) const noexcept;
};
using TextStream = std::unique_ptr<TextFile, TextFileCloser>;

enum class Mode {
  Read,          // "r": an existing file, for reading.
  ReadUpdate,    // "r+": an existing, writable file; a Ctrl-Z that is its very
                 // last byte is removed from the file on disk at the open.
  CreateUpdate,  // "w+x": a new file, created exclusively and never through a
                 // symbolic link; an existing name fails with file_exists.
};

enum class Share {
  DenyNone,
  // Fails with text_file_busy while another process has the file open for
  // writing. For ReadUpdate it also serialises the runs of this utility on
  // the file until the stream is closed.
  DenyWrite,
};

TextStream Open(std::string_view path, Mode mode, Share share,
                std::error_code& ec);

// Reads the next line, without its LF, into `line`. Returns false when no
// further line could be read (end of file or a read error).
bool ReadLine(TextFile& file, std::string& line);
// True once a read has met the end of the file (feof).
bool AtEnd(const TextFile& file);
// True once a read has failed (ferror); cleared by Rewind.
bool Failed(const TextFile& file);
// Back to the start; the end-of-file and error indicators are cleared.
void Rewind(TextFile& file);
// Writes `text`, every LF as CR LF on disk. Errors are remembered and
// returned by Close.
void Write(TextFile& file, std::string_view text);
// Copies the next `count` lines of `from` to `to`, each with a line end,
// exactly as ReadLine and a Write of the line and an LF would, but a block at
// a time: the copy of a line that ends in CR LF on disk is byte for byte the
// same. False when `from` ended (or failed) first.
bool CopyLines(TextFile& from, TextFile& to, std::int64_t count);
// The same for every line left in `from`.
void CopyRest(TextFile& from, TextFile& to);
// Flushes what is buffered and closes. Returns the first error the stream
// met, of any write or of the close.
std::error_code Close(TextStream file);

// The next temporary name (tmpnam): in the directory TMP names when that is an
// existing directory and the whole name fits in 259 characters, else in the
// current directory. Choosing it does not create the file; names that exist
// are skipped. False when no name is left.
bool TempName(std::string& name);

// Deletes a file (remove). Returns an error when it could not be removed.
std::error_code Remove(std::string_view path);

// Puts the complete file `source` in the place of `target` as one atomic step,
// so that `target` is at every instant either its old or its new content: the
// new content is flushed to disk, renamed over the target (a symbolic link is
// followed to the file it names), and the directory flushed. When `source`
// lies on another file system it is first copied to a new file beside the
// target. The target becomes a new file. `source` is gone afterwards on
// success; on failure the target is untouched and nothing new is left beside
// it.
std::error_code ReplaceFile(std::string_view source, std::string_view target);

}  // namespace rt
