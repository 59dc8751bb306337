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

// While one lives, the directories that the files given to Keep were found
// in stay held as they were found: a later Open (or CreateTempFile) of a
// path into one of them looks up only the path's last name, from that
// directory, rather than walking the whole path again. The updates of one
// run look their files up so: the path is looked up once, by the first.
class DirectoryHolds {
 public:
  DirectoryHolds();
  ~DirectoryHolds();
  DirectoryHolds(const DirectoryHolds&) = delete;
  DirectoryHolds& operator=(const DirectoryHolds&) = delete;

  // Holds the directory of `file`. One held already adds nothing, nor does a
  // file that its path does not name the directory of (a link led there).
  void Keep(const TextFile& file);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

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

// A new file under the next free temporary name (tmpnam's): in the directory
// TMP names when that is an existing directory and the whole name fits in
// 259 characters, else in the current directory, names that exist skipped;
// as an Open of that name for CreateUpdate would give, from one lookup of
// the name. A name
// taken between the lookup and the create is skipped like one that existed.
// Fails with file_exists when no name is left.
TextStream CreateTempFile(std::error_code& ec);

// Removes the file that `file` created (Mode::CreateUpdate) and has not put
// in place, then closes the stream. Returns an error when it could not be
// removed (it is then tried again when the process ends).
std::error_code Discard(TextStream file);

// Puts the file that `source` created, complete, in the place of the file
// that `target` was opened from, as one atomic step, so that the target is
// at every instant either its old or its new content. What `source` has
// buffered is written out and flushed to disk, the new file takes the old
// one's owner, group and permission bits, is renamed over it in the
// directory the target was found in (a symbolic link that led there stays a
// link), and that directory is flushed. When `source` lies on another file
// system its content is first copied to a new file beside the target. On
// success `source` no longer stands for a file of its own; on failure the
// target is untouched, nothing new is left beside it, and `source` is still
// the caller's to discard.
std::error_code ReplaceFile(TextFile& source, TextFile& target);

}  // namespace rt
