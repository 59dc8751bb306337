#include "platform/host/resolve.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/names.h"

namespace host {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// A name that is not there; any other failure means the host cannot tell,
// and guessing "missing" could make a lookup settle on another entry.
bool IsMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

Fd OpenPathAt(int dirFd, const char* name, int extra = 0) {
  return Fd(RetryOnIntr([&] {
    return calls.openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | extra, 0);
  }));
}

// The keys under which handles hold the directories of a path: the key of
// the directory that its first `count` components name is the root and
// those components, each after a NUL (which no name holds), so each key is
// the start of the next and all come from one string.
class PathKeys {
 public:
  explicit PathKeys(const SplitPath& split) {
    size_t size = split.root.size();
    for (const std::string& component : split.components) size += 1 + component.size();
    full_.reserve(size);
    full_ = split.root;
    for (const std::string& component : split.components) {
      full_ += '\0';
      full_ += component;
    }
  }
  // The key of the first `count` components.
  std::string_view Of(size_t count) const {
    size_t end = 0;
    for (size_t i = 0; i <= count; ++i) {
      end = full_.find('\0', end + (i > 0));
      if (end == std::string::npos) return full_;
    }
    return std::string_view(full_).substr(0, end);
  }
  std::string Take() && { return std::move(full_); }

 private:
  std::string full_;
};

// The directories that handles hold, each under its key with the number of
// holds; a slot whose holds are gone is free for the next, and keeps its
// key's storage. Few are held at once (a listing per level of a walk, an
// open file), so a search by key is a short scan.
struct Holding {
  std::string key;
  HeldDir dir;
  int holds = 0;
};

// Initialised as constants, before anything runs, and so destroyed after
// every handle that may still release a hold at exit; and asked for with no
// test of a first-use guard, which a lookup paid several times over.
constinit std::vector<Holding> holdings;
std::vector<Holding>& Holdings() { return holdings; }

// The path text, as a caller wrote it, of the directory held last with a
// text (a listing's subdirectory), and its slot: a path of that text and
// one more name needs no taking apart to be looked up there.
struct HeldText {
  std::string text;  // ends in a separator
  int slot = -1;
};
HeldText& LatestText() {
  // Not a constant as the holdings are: not every compiler can initialise a
  // std::string as one.
  static HeldText latest;
  return latest;
}

// The slot that holds `key`, or -1.
int FindHeld(std::string_view key) {
  const std::vector<Holding>& holdings = Holdings();
  for (size_t i = 0; i < holdings.size(); ++i) {
    if (holdings[i].holds > 0 && holdings[i].key == key) return int(i);
  }
  return -1;
}

// The deepest directory of the path that a handle holds, and how many of its
// components it stands for.
bool DeepestHeld(const PathKeys& keys, size_t components, HeldDir& dir, size_t& used) {
  if (Holdings().empty()) return false;
  for (size_t count = components + 1; count-- > 0;) {
    const int slot = FindHeld(keys.Of(count));
    if (slot < 0) continue;
    dir = Holdings()[size_t(slot)].dir;
    used = count;
    return true;
  }
  return false;
}

// One name looked up in a held directory, not followed.
struct Entry {
  bool found = false;
  Fd fd;
  struct stat st = {};
  std::string onDisk;
};

// Opens `name` of `dir` as it is spelt on disk. Missing is not a failure.
ErrorOr<Entry> OpenEntry(const HeldDir& dir, const std::string& name) {
  Entry entry;
  entry.fd = OpenPathAt(dir.fd.get(), name.c_str());
  if (!entry.fd.valid()) {
    if (IsMissing(errno)) return entry;
    return LastError();
  }
  if (calls.fstat(entry.fd.get(), &entry.st) != 0) return LastError();
  entry.found = true;
  entry.onDisk = name;
  return entry;
}

// What one read of a directory tells of a name: whether it is there as
// written, and the entry that equals it without regard to case, the first
// such in byte order ("" when there is none).
struct Match {
  bool exact = false;
  std::string folded;
};

// Adds what the getdents64 records `records[0..size)` tell of `name`.
void MatchRecords(const char* records, size_t size, std::string_view name, Match& match) {
  for (size_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(records + at);
    const std::string_view candidate = entry->d_name;
    if (candidate == name) match.exact = true;
    if (os2::EqualsFolded(candidate, name) &&
        (match.folded.empty() || candidate < match.folded)) {
      match.folded = candidate;
    }
    at += entry->d_reclen;
  }
}

// Reads the directory open as `listing` from where its offset stands, straight
// into a buffer, without a DIR; what it read goes to `keep` as well, when
// given, and a read that fails leaves there what came before it.
ErrorOr<Match> MatchIn(int listing, std::string_view name, KeptEntries* keep = nullptr) {
  alignas(struct dirent64) char buffer[32 * 1024];
  Match match;
  for (;;) {
    const ssize_t got =
        RetryOnIntr([&] { return calls.getdents64(listing, buffer, sizeof buffer); });
    if (got == 0) return match;
    // A read that fails may have missed the entry that sorts first.
    if (got < 0) {
      const std::error_code error = LastError();
      if (keep != nullptr) keep->error = error;
      return error;
    }
    if (keep != nullptr) keep->records.insert(keep->records.end(), buffer, buffer + got);
    MatchRecords(buffer, size_t(got), name, match);
  }
}

// The entry of `dir` that equals `name` without regard to case, the first
// such in byte order; "" when there is none. A directory we may search but
// not read hides only those names: the exact one is looked up before.
ErrorOr<std::string> FoldedName(const HeldDir& dir, std::string_view name) {
  if (name == ".." || name == ".") return std::string();
  ErrorOr<Fd> listing = OpenForListing(dir);
  if (!listing) {
    const int error = listing.error().value();
    if (error == EACCES || IsMissing(error)) return std::string();
    return listing.error();
  }
  ErrorOr<Match> match = MatchIn(listing->get(), name);
  if (!match) return match.error();
  return std::move(match->folded);
}

ErrorOr<Entry> LookUp(const HeldDir& dir, const std::string& name, Names names) {
  if (names == Names::Folded && name != "." && name != "..") {
    // A directory that its listing opened and nobody has read yet is read
    // first: that one read tells whether the name is there in any case.
    // A name that is not there is most often followed by a listing of the
    // directory (the probe search's next step), which takes what this read
    // gave rather than read it again; a failed read is kept with its error,
    // as a listing that broke off there. A directory that was read before
    // it was held (ahead of the walk) is matched against that read.
    std::optional<KeptEntries> kept = dir.fd.TakeKept();
    ErrorOr<Match> match = Match();
    if (kept) {
      if (kept->error) match = kept->error;
      else MatchRecords(kept->records.data(), kept->records.size(), name, *match);
    } else if (const int unread = dir.fd.TakeUnread(); unread >= 0) {
      kept.emplace();
      match = MatchIn(unread, name, &*kept);
    }
    if (kept) {
      if (!match || (!match->exact && match->folded.empty())) dir.fd.Keep(std::move(*kept));
      if (!match) return match.error();
      if (match->exact) return OpenEntry(dir, name);
      if (match->folded.empty()) return Entry();
      return OpenEntry(dir, match->folded);
    }
  }
  ErrorOr<Entry> exact = OpenEntry(dir, name);
  if (!exact || exact->found || names == Names::Exact) return exact;
  ErrorOr<std::string> match = FoldedName(dir, name);
  if (!match) return match.error();
  if (match->empty()) return Entry();
  return OpenEntry(dir, *match);
}

// The parts of a link's target: `.` dropped, `..` kept, for the walk takes
// it as the kernel would, from the directory it reaches.
std::vector<std::string> SplitLinkTarget(std::string_view target) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < target.size()) {
    const size_t slash = target.find('/', i);
    const size_t end = slash == std::string_view::npos ? target.size() : slash;
    std::string_view part = target.substr(i, end - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

Resolved Missing(bool refused = false) {
  Resolved resolved;
  resolved.refused = refused;
  return resolved;
}

Resolved LastMissing(HeldDir dir, const std::string& name, bool refused = false) {
  Resolved resolved;
  resolved.state = Lookup::LastMissing;
  resolved.refused = refused;
  resolved.dir = std::move(dir);
  resolved.name = name;
  return resolved;
}

Resolved Found(HeldDir dir, Entry entry) {
  Resolved resolved;
  resolved.state = Lookup::Found;
  resolved.dir = std::move(dir);
  resolved.name = std::move(entry.onDisk);
  resolved.entry = std::move(entry.fd);
  resolved.st = entry.st;
  return resolved;
}

// The directory itself, for a path with no last name.
ErrorOr<Resolved> Itself(HeldDir dir) {
  Resolved resolved;
  resolved.state = Lookup::Found;
  resolved.st = dir.st;
  resolved.name = ".";
  resolved.dir = std::move(dir);
  return resolved;
}

class Walker {
 public:
  // Walks `parts` from `dir`, starting at part `from`.
  ErrorOr<Resolved> Walk(HeldDir dir, std::span<const std::string> parts,
                         size_t from, Names names, bool followLast) {
    if (from == parts.size()) return Itself(std::move(dir));
    for (size_t i = from; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      ErrorOr<Entry> looked = LookUp(dir, parts[i], names);
      if (!looked) return looked.error();
      Entry& entry = *looked;
      if (!entry.found) return last ? LastMissing(std::move(dir), parts[i]) : Missing();
      if (UnsafeStep(dir.st, entry.st)) {
        return last ? LastMissing(std::move(dir), parts[i], true) : Missing(true);
      }
      if (S_ISLNK(entry.st.st_mode) && (!last || followLast)) {
        ErrorOr<Resolved> followed = FollowLink(dir, entry);
        if (!followed) return followed;
        Resolved& target = *followed;
        // A link that leads nowhere is a name with nothing behind it.
        if (!target.found()) {
          return last ? LastMissing(std::move(dir), entry.onDisk, target.refused)
                      : Missing(target.refused);
        }
        if (UnsafeStep(dir.st, target.st) || UnsafeStep(entry.st, target.st)) {
          return last ? LastMissing(std::move(dir), entry.onDisk, true) : Missing(true);
        }
        if (last) {
          if (nested_ == 0) followedLast_ = true;
          return followed;
        }
        if (!S_ISDIR(target.st.st_mode)) return Missing();
        HostPath host = HostPath::In(dir.host, entry.onDisk);
        dir = std::move(target).TakeDirectory();
        dir.host = std::move(host);
        continue;
      }
      if (last) return Found(std::move(dir), std::move(entry));
      if (!S_ISDIR(entry.st.st_mode)) return Missing();
      HostPath host = HostPath::In(dir.host, entry.onDisk);
      dir = HeldDir{std::move(entry.fd), entry.st, std::move(host)};
    }
    return ErrnoCode(EINVAL);  // not reached: the last part returns
  }

  // What the link `link` in `dir` names, every link on the way followed.
  ErrorOr<Resolved> FollowLink(const HeldDir& dir, const Entry& link) {
    if (++links_ > kMaxLinks) return Missing();
    char buffer[PATH_MAX];
    const ssize_t size =
        calls.readlinkat(link.fd.get(), "", buffer, sizeof buffer);
    if (size < 0) {
      if (IsMissing(errno)) return Missing();
      return LastError();
    }
    if (size_t(size) >= sizeof buffer) return ErrnoCode(ENAMETOOLONG);
    const std::string_view text(buffer, size_t(size));
    if (text.empty()) return Missing();
    std::vector<std::string> parts = SplitLinkTarget(text);
    HeldDir from;
    if (text[0] == '/') {
      ErrorOr<HeldDir> root = OpenRoot("/");
      if (!root) return root.error();
      from = std::move(*root);
    } else {
      from = dir.Copy();
      if (!from.fd.valid()) return LastError();
    }
    ++nested_;
    ErrorOr<Resolved> target = Walk(std::move(from), parts, 0, Names::Exact, true);
    --nested_;
    return target;
  }

  // The last component of the outermost path was a link, and the result is
  // what it names.
  bool followedLast() const { return followedLast_; }

  // The directory a path starts from: "/", "." or a drive's host directory,
  // which is itself walked from "/" (or "."), links followed.
  ErrorOr<HeldDir> OpenRoot(const std::string& root) {
    if (root == "/" || root == ".") {
      HeldDir dir;
      dir.fd = Fd(RetryOnIntr([&] {
        return calls.open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
      }));
      if (!dir.fd.valid()) return LastError();
      if (calls.fstat(dir.fd.get(), &dir.st) != 0) return LastError();
      dir.host = root;
      return dir;
    }
    ErrorOr<HeldDir> start = OpenRoot(root[0] == '/' ? "/" : ".");
    if (!start) return start;
    ++nested_;
    ErrorOr<Resolved> resolved =
        Walk(std::move(*start), SplitLinkTarget(root), 0, Names::Exact, true);
    --nested_;
    if (!resolved) return resolved.error();
    if (!resolved->isDirectory()) return ErrnoCode(ENOENT);
    HeldDir dir = std::move(*resolved).TakeDirectory();
    dir.host = root;
    return dir;
  }

 private:
  int links_ = 0;
  int nested_ = 0;  // walks of link targets and drive roots under way
  bool followedLast_ = false;
};

}  // namespace

bool UnsafeStep(const struct stat& from, const struct stat& to) {
  return from.st_uid != 0 && from.st_uid != to.st_uid;
}

namespace {

// True when `text` holds a separator or a NUL, so it is no single name. A
// loop: find_first_of with a set calls memchr once for each character.
bool HoldsSeparatorOrNul(std::string_view text) {
  for (const char c : text) {
    if (os2::IsSeparator(c) || c == '\0') return true;
  }
  return false;
}

// Whether drive `letter` maps to `root` now, as Split would find it.
bool DriveMapsTo(char letter, std::string_view root) {
  const char* value = DriveRootText(letter);
  return value != nullptr && root == value;
}

// The slot of the directory held last with a text (see
// DirectoryHold::SetText) when `path` is that text and one more name, which
// is then looked up there with no taking apart, as Split would have it; -1
// for any other path, which takes the common way.
int LatestSlotFor(std::string_view path) {
  const HeldText& latest = LatestText();
  if (latest.slot < 0 || path.size() <= latest.text.size() ||
      path.compare(0, latest.text.size(), latest.text) != 0) {
    return -1;
  }
  const std::string_view rest = path.substr(latest.text.size());
  if (rest == "." || rest == ".." || HoldsSeparatorOrNul(rest)) return -1;
  const std::string_view key = Holdings()[size_t(latest.slot)].key;
  const std::string_view root = key.substr(0, key.find('\0'));
  if (os2::IsDrivePath(path) && !DriveMapsTo(path[0], root)) return -1;
  // Something held below it is what a path into it means: the common way
  // finds that.
  for (const Holding& other : Holdings()) {
    if (other.holds > 0 && other.key.size() > key.size() &&
        other.key.compare(0, key.size(), key) == 0 && other.key[key.size()] == '\0') {
      return -1;
    }
  }
  return latest.slot;
}

// The name `name` looked up in the directory held in `slot`. One result
// object from the walk to the caller: a Resolved is large, and moving it
// from one to the next was a good part of a lookup's own work.
ErrorOr<Resolved> ResolveIn(int slot, std::string_view name, Follow follow, Names names) {
  const Holding& holding = Holdings()[size_t(slot)];
  const std::string part(name);
  Walker walker;
  ErrorOr<Resolved> resolved = walker.Walk(holding.dir, std::span<const std::string>(&part, 1),
                                           0, names, follow == Follow::Last);
  if (resolved && resolved->state != Lookup::DirMissing) {
    if (!walker.followedLast() && resolved->name != ".") {
      resolved->dirKeyLength = holding.key.size();
    }
    DirectoryHold::EntryKey(holding.key, part, resolved->keys);
  }
  return resolved;
}

}  // namespace

ErrorOr<Resolved> Resolve(std::string_view path, Follow follow, Names names) {
  path = path.substr(0, path.find('\0'));
  if (const int slot = LatestSlotFor(path); slot >= 0) {
    return ResolveIn(slot, path.substr(LatestText().text.size()), follow, names);
  }
  const SplitPath split = Split(path);
  if (!split.mapped) return Missing();
  Walker walker;
  HeldDir start;
  size_t used = 0;
  PathKeys keys(split);
  if (!DeepestHeld(keys, split.components.size(), start, used)) {
    ErrorOr<HeldDir> root = walker.OpenRoot(split.root);
    if (!root) {
      if (IsMissing(root.error().value())) return Missing();
      return root.error();
    }
    start = std::move(*root);
  }
  const size_t count = split.components.size();
  ErrorOr<Resolved> resolved = walker.Walk(std::move(start), split.components, used,
                                           names, follow == Follow::Last);
  if (resolved && resolved->state != Lookup::DirMissing) {
    // The text names the found entry; its directory only when no link at
    // the end led elsewhere.
    if (count > 0 && !walker.followedLast() && resolved->name != ".") {
      resolved->dirKeyLength = keys.Of(count - 1).size();
    }
    resolved->keys = std::move(keys).Take();
  }
  return resolved;
}

std::string Resolved::host() const {
  if (state == Lookup::DirMissing) return std::string();
  return hostPath().text();
}

HostPath Resolved::hostPath() const {
  return name == "." ? dir.host : HostPath::In(dir.host, name);
}

HeldDir Resolved::TakeDirectory() && {
  // A path with no last name resolved to its directory, held as it is:
  // what its holders know of it (an unread descriptor, a kept read) stays.
  if (!entry.valid()) return std::move(dir);
  HostPath path = hostPath();
  return HeldDir{std::move(entry), st, std::move(path)};
}

namespace {

// Opens `name` of `dirFd` with `flags`, a link not followed, and describes
// what it opened.
ErrorOr<Fd> OpenAndDescribe(int dirFd, const std::string& name, int flags, struct stat& st) {
  Fd fd(RetryOnIntr([&] {
    return calls.openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0);
  }));
  if (!fd.valid()) return LastError();
  if (calls.fstat(fd.get(), &st) != 0) return LastError();
  return fd;
}

}  // namespace

ErrorOr<Fd> OpenFound(const Resolved& found, int flags) {
  struct stat st;
  ErrorOr<Fd> fd = OpenAndDescribe(found.dir.fd.get(), found.name, flags, st);
  if (!fd) return fd.error();
  // Replaced since the walk found it: the file found is gone from that name.
  if (st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino) {
    return ErrnoCode(ENOENT);
  }
  return fd;
}

ErrorOr<OpenedEntry> OpenInDir(const HeldDir& dir, const std::string& name, int flags) {
  OpenedEntry opened;
  ErrorOr<Fd> fd = OpenAndDescribe(dir.fd.get(), name, flags, opened.st);
  if (!fd) return fd.error();
  if (UnsafeStep(dir.st, opened.st)) return ErrnoCode(ENOENT);
  opened.fd = std::move(*fd);
  return opened;
}

ErrorOr<Fd> OpenForListing(const HeldDir& dir) {
  Fd fd(RetryOnIntr([&] {
    return calls.openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!fd.valid()) return LastError();
  return fd;
}

ErrorOr<HeldDir> OpenListedDirectory(int dirFd, const HostPath& dirHost,
                                     const std::string& name) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool unread = true;
  Fd fd(RetryOnIntr([&] { return calls.openat(dirFd, name.c_str(), O_RDONLY | kFlags, 0); }));
  if (!fd.valid() && errno == EACCES) {
    // Searchable but not readable: its names can still be looked up as written.
    unread = false;
    fd = OpenPathAt(dirFd, name.c_str(), O_DIRECTORY);
  }
  if (!fd.valid()) return LastError();
  HeldDir sub;
  if (calls.fstat(fd.get(), &sub.st) != 0) return LastError();
  sub.fd = SharedDirFd(std::move(fd), unread);
  sub.host = HostPath::In(dirHost, name);
  return sub;
}

ErrorOr<std::string> FindEntryIn(const HeldDir& dir, std::string_view name) {
  const std::string asWritten(name);
  struct stat st;
  if (calls.fstatat(dir.fd.get(), asWritten.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return asWritten;
  }
  if (!IsMissing(errno)) return LastError();
  return FoldedName(dir, name);
}

DirectoryHold::DirectoryHold(std::string_view key, HeldDir dir) {
  if (key.empty()) return;
  int slot = FindHeld(key);
  if (slot < 0) {
    if (!dir.fd.valid()) return;
    std::vector<Holding>& holdings = Holdings();
    const auto free = std::find_if(holdings.begin(), holdings.end(),
                                   [](const Holding& holding) { return holding.holds == 0; });
    slot = int(free - holdings.begin());
    if (free == holdings.end()) holdings.emplace_back();
    Holding& holding = holdings[size_t(slot)];
    holding.key.assign(key);
    holding.dir = std::move(dir);
  }
  ++Holdings()[size_t(slot)].holds;
  slot_ = slot;
}

void DirectoryHold::EntryKey(std::string_view key, std::string_view name, std::string& into) {
  into.clear();
  if (key.empty()) return;
  into.reserve(key.size() + 1 + name.size());
  into += key;
  into += '\0';
  into += name;
}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

DirectoryHold& DirectoryHold::operator=(DirectoryHold&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

DirectoryHold::~DirectoryHold() { Release(); }

void DirectoryHold::Release() {
  if (slot_ < 0) return;
  const int slot = std::exchange(slot_, -1);
  Holding& holding = Holdings()[size_t(slot)];
  if (--holding.holds > 0) return;
  holding.dir = HeldDir();
  if (LatestText().slot == slot) LatestText().slot = -1;
}

void DirectoryHold::SetText(std::string_view dirText, std::string_view name) {
  HeldText& latest = LatestText();
  latest.slot = -1;
  // Only a name that the text's own taking apart would keep as it is.
  if (slot_ < 0 || dirText.empty() || !os2::IsSeparator(dirText.back()) || name.empty() ||
      name == "." || name == ".." || HoldsSeparatorOrNul(name)) {
    return;
  }
  latest.text.assign(dirText);
  latest.text += name;
  latest.text += '\\';
  latest.slot = slot_;
}

ErrorOr<MappedPath> MapPath(std::string_view path) {
  ErrorOr<Resolved> resolved = Resolve(path, Follow::NotLast);
  if (!resolved) return resolved.error();
  return MappedPath{resolved->state, resolved->host()};
}

ErrorOr<std::string> FindEntry(const std::string& dir, std::string_view name) {
  ErrorOr<Resolved> resolved = Resolve(dir, Follow::Last, Names::Exact);
  if (!resolved) return resolved.error();
  if (!resolved->isDirectory()) return std::string();
  return FindEntryIn(std::move(*resolved).TakeDirectory(), name);
}

}  // namespace host
