// A power cut, simulated over the host call table, for tests. While a Model
// lives it watches every call that changes the file system or flushes it,
// and keeps for each file and each directory what a power cut at that moment
// could leave on the disk. Only tests link it; the program keeps the plain
// table.
//
// The rule is the weakest one a POSIX file system may give, so that what
// holds under it holds on any of them:
//
// - A file's data and size are durable as they were at the last successful
//   fsync of any descriptor of that file (inode). After a cut, each 512-byte
//   block written or cut since then holds its durable bytes or the bytes it
//   had after any later write or truncation; a block that lies past the
//   durable size may also hold zeros or other bytes (stale data of the
//   disk). The size is the durable one, one it had since, or any block
//   boundary between those. Blocks and size are chosen independently.
// - A directory's entries are durable as they were at the last successful
//   fsync of a descriptor of that directory. After a cut, each name holds
//   its durable entry or the entry it had after any later creation, rename
//   or removal, chosen for each name and each directory independently: a
//   rename between two directories may show in either, both or neither.
// - A file's metadata (mode, owner, extended attributes and so its ACL) is
//   durable as it was at the last successful fsync of that file; after a
//   cut it is that, or as it was after any later change, as a whole. A new
//   file's metadata is durable as it was created.
// - Nothing else is durable: not a new file's name at the file's fsync, not
//   the data of a file at its directory's fsync, not any order between calls,
//   and nothing at an fsync that the host refuses, as it refuses one of a
//   descriptor opened O_PATH (EBADF), whatever the table below answers.
//
// Why this is no stronger than ext4, XFS or btrfs promise: each of them
// after a crash shows a committed transaction (a prefix of the metadata
// changes, in order) plus what fsync forced out; a file's unflushed data may
// be missing, zero (delayed allocation, XFS's unwritten extents) or, with
// ext4's data=writeback, stale, and an overwrite in place reaches the disk
// in sectors of 512 bytes at least. Every such state keeps, for each name, its
// durable entry or one it had later, and for each block one of the contents
// above, so it is among the states this rule allows; this rule allows more
// (names that fall back independently, blocks smaller than theirs, sizes
// that ext4's progressive size update gives and more), never fewer. Their
// extra guarantees (ext4's flush of a file renamed over another, btrfs
// logging a file's name at its fsync) are not assumed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/host/host_calls.h"

namespace host::power {

// What a file's inode holds besides its data: its mode and owner, and its
// extended attributes by name, the access ACL among them
// (system.posix_acl_access).
struct Metadata {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const Metadata&) const = default;
};

// The metadata of the file at host path `path` on the disk now, read with
// the host's own calls; empty when there is none.
Metadata MetadataOf(const std::string& path);

// What a name shows after a cut.
struct Found {
  enum class Kind { Missing, File, Other } kind = Kind::Missing;
  std::string content;  // of a file
  Metadata metadata;    // of a file
  bool operator==(const Found&) const = default;
};

// The states a name can show after a cut, each once for every choice of the
// entries and blocks it depends on.
struct Outcomes {
  std::vector<Found> states;
  // The number of disk states these stand for: all of them, or more than
  // `limit` of which a seeded sample of `limit` was taken.
  std::uint64_t total = 0;
  bool sampled = false;
};

class Model {
 public:
  // Everything on disk is durable when the model starts. Only one model may
  // live at a time; it goes over the table in force and puts it back when
  // it goes.
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Called after every host call, with the number of calls made so far:
  // the moment of a cut.
  void OnEachCall(std::function<void(long calls)> hook);

  // What the host path `path` (absolute, through symbolic links) can show
  // if the power is cut now. The directories on the way to its last name
  // must not have been created, renamed or removed while the model lived.
  Outcomes AfterCut(const std::string& path, std::size_t limit = 4096) const;

  long count() const;
};

}  // namespace host::power
