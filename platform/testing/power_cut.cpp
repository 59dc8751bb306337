#include "platform/testing/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <utility>

namespace host::power {
namespace {

constexpr std::size_t kBlock = 512;
// A block that surfaces with what the disk held before: no valid text is a
// run of these bytes.
const std::string kStale(kBlock, '\xa5');
const std::string kZeros(kBlock, '\0');

using Key = std::pair<dev_t, ino_t>;
// An index into State::objects; kNone is a missing entry.
using Id = int;
constexpr Id kNone = -1;

struct Object {
  enum class Type { File, Directory, Link, Other } type = Type::Other;
  // A file's content now and at its last fsync; since then, the sizes it has
  // had and, for each block written or cut, the contents that block has had
  // (the durable one first).
  std::string now, durable;
  std::vector<std::size_t> sizes;
  std::map<std::size_t, std::vector<std::string>> blocks;
  // A link's target.
  std::string target;
  // A file's metadata now and, since its last fsync, each it has had (the
  // durable one first; none when it has not changed).
  Metadata metadata;
  std::vector<Metadata> metadatas;
};

// One name in one directory: its durable entry, then each entry it has had
// since that directory's last fsync.
struct Name {
  Id durable = kNone;
  std::vector<Id> later;
  Id now() const { return later.empty() ? durable : later.back(); }
};

// Function pointers carry no context, so the model's state is global; the
// constructor refuses a second model.
struct State {
  bool active = false;
  Calls saved{};
  long count = 0;
  std::vector<Object> objects;
  std::map<Key, Id> live;  // each inode's object now
  std::map<std::pair<Key, std::string>, Name> names;
  std::function<void(long)> hook;
};
State state;

// The model looks at the disk with the host's own calls, never through the
// table: its looks are no calls of the run.
std::optional<Key> KeyOf(int fd, struct stat* out = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (out != nullptr) *out = st;
  return Key{st.st_dev, st.st_ino};
}

std::string ReadAll(int fd) {
  std::string content;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return content;
    content.append(buffer, size_t(got));
    at += got;
  }
}

Metadata ReadMetadata(int fd) {
  Metadata metadata;
  struct stat st;
  if (::fstat(fd, &st) != 0) return metadata;
  metadata.mode = st.st_mode & 07777;
  metadata.uid = st.st_uid;
  metadata.gid = st.st_gid;
  std::string names(1 << 16, '\0');
  const ssize_t size = ::flistxattr(fd, names.data(), names.size());
  names.resize(size_t(std::max<ssize_t>(size, 0)));
  std::string value(1 << 16, '\0');
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) metadata.attributes[name] = value.substr(0, size_t(got));
  }
  return metadata;
}

std::string Block(const std::string& content, std::size_t index) {
  std::string block(kBlock, '\0');
  const std::size_t at = index * kBlock;
  if (at < content.size()) {
    content.copy(block.data(), std::min(kBlock, content.size() - at), at);
  }
  return block;
}

// The object of an inode seen for the first time: it is as durable as it is
// now. `read` gives a file's content or a link's target, `meta` a file's
// metadata.
Id Register(const struct stat& st, const std::function<std::string()>& read,
            const std::function<Metadata()>& meta = nullptr) {
  const Key key{st.st_dev, st.st_ino};
  if (auto it = state.live.find(key); it != state.live.end()) return it->second;
  Object object;
  if (S_ISREG(st.st_mode)) {
    object.type = Object::Type::File;
    object.now = object.durable = read();
    if (meta) object.metadata = meta();
  } else if (S_ISLNK(st.st_mode)) {
    object.type = Object::Type::Link;
    object.target = read();
  } else if (S_ISDIR(st.st_mode)) {
    object.type = Object::Type::Directory;
  }
  state.objects.push_back(std::move(object));
  return state.live[key] = Id(state.objects.size() - 1);
}

std::string ReadLink(int dirfd, const char* name) {
  char target[4096];
  const ssize_t size = ::readlinkat(dirfd, name, target, sizeof target);
  return size > 0 ? std::string(target, size_t(size)) : std::string();
}

// What the name `name` in `dirfd` holds on the host now.
Id EntryNow(int dirfd, const char* name) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kNone;
  Metadata metadata;
  return Register(
      st,
      [&]() -> std::string {
        if (S_ISLNK(st.st_mode)) return ReadLink(dirfd, name);
        const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::string();
        std::string content = ReadAll(fd);
        metadata = ReadMetadata(fd);
        ::close(fd);
        return content;
      },
      [&] { return metadata; });
}

// The file open as `fd`, or kNone for anything else.
Id FileOf(int fd) {
  struct stat st;
  if (!KeyOf(fd, &st) || !S_ISREG(st.st_mode)) return kNone;
  return Register(
      st,
      [&] {
        // The descriptor may be open for writing only: read through another.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0) return std::string();
        std::string content = ReadAll(reader);
        ::close(reader);
        return content;
      },
      [&] { return ReadMetadata(fd); });
}

// The entry `path` names from `dirfd`, taken into the model before a call
// changes it.
Name* NameAt(int dirfd, const char* path) {
  std::string leaf = path;
  int parent = dirfd;
  bool opened = false;
  if (const std::size_t slash = leaf.rfind('/'); slash != std::string::npos) {
    const std::string up = slash == 0 ? "/" : leaf.substr(0, slash);
    parent = ::openat(dirfd, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return nullptr;
    opened = true;
    leaf.erase(0, slash + 1);
  }
  struct stat st;
  const int rc = parent == AT_FDCWD ? ::stat(".", &st) : ::fstat(parent, &st);
  Name* name = nullptr;
  if (rc == 0) {
    auto [it, added] = state.names.try_emplace({Key{st.st_dev, st.st_ino}, leaf});
    if (added) it->second.durable = EntryNow(parent, leaf.c_str());
    name = &it->second;
  }
  if (opened) ::close(parent);
  return name;
}

// Records that blocks [from, to) of `file` are about to change, then, with
// `change` done, what they hold now.
template <typename Change>
void Modify(Object& file, std::size_t from, std::size_t to, Change change) {
  if (file.sizes.empty()) file.sizes.push_back(file.durable.size());
  const std::size_t first = from / kBlock, last = (to + kBlock - 1) / kBlock;
  for (std::size_t b = first; b < last; ++b) {
    auto& seen = file.blocks[b];
    if (seen.empty()) seen.push_back(Block(file.durable, b));
  }
  change(file.now);
  file.sizes.push_back(file.now.size());
  for (std::size_t b = first; b < last; ++b) {
    auto& seen = file.blocks[b];
    std::string block = Block(file.now, b);
    if (std::find(seen.begin(), seen.end(), block) == seen.end()) {
      seen.push_back(std::move(block));
    }
  }
}

void Wrote(Id id, std::size_t at, const char* data, std::size_t size) {
  Object& file = state.objects[size_t(id)];
  Modify(file, std::min(at, file.now.size()), at + size, [&](std::string& now) {
    if (now.size() < at + size) now.resize(at + size, '\0');
    now.replace(at, size, data, size);
  });
}

void Truncated(Id id, std::size_t size) {
  Object& file = state.objects[size_t(id)];
  Modify(file, std::min(size, file.now.size()), std::max(size, file.now.size()),
         [&](std::string& now) { now.resize(size, '\0'); });
}

// The metadata of `id`, open as `fd`, has just been changed (or a call that
// may have changed it has returned).
void MetadataChanged(Id id, int fd) {
  Object& file = state.objects[size_t(id)];
  Metadata now = ReadMetadata(fd);
  if (now == file.metadata) return;
  if (file.metadatas.empty()) file.metadatas.push_back(file.metadata);
  file.metadata = std::move(now);
  if (std::find(file.metadatas.begin(), file.metadatas.end(), file.metadata) ==
      file.metadatas.end()) {
    file.metadatas.push_back(file.metadata);
  }
}

void Synced(int fd) {
  struct stat st;
  if (!KeyOf(fd, &st)) return;
  const Key key{st.st_dev, st.st_ino};
  if (S_ISDIR(st.st_mode)) {
    for (auto it = state.names.lower_bound({key, std::string()});
         it != state.names.end() && it->first.first == key; ++it) {
      it->second.durable = it->second.now();
      it->second.later.clear();
    }
    return;
  }
  auto it = state.live.find(key);
  if (it == state.live.end()) return;
  Object& file = state.objects[size_t(it->second)];
  file.durable = file.now;
  file.sizes.clear();
  file.blocks.clear();
  file.metadatas.clear();
}

// A cut may come after any call.
void Called() {
  ++state.count;
  if (!state.hook) return;
  const int saved = errno;
  state.hook(state.count);
  errno = saved;
}

template <typename Open>
int Opened(int dirfd, const char* path, int flags, Open open) {
  Name* name = nullptr;
  Id before = kNone;
  if ((flags & O_CREAT) != 0) {
    name = NameAt(dirfd, path);
    if (name != nullptr) before = name->now();
  } else if ((flags & O_TRUNC) != 0) {
    if (Name* existing = NameAt(dirfd, path)) before = existing->now();
  }
  const int fd = open();
  const int error = errno;
  struct stat st;
  if (fd >= 0 && (flags & (O_CREAT | O_TRUNC)) != 0 && KeyOf(fd, &st)) {
    if (name != nullptr && before == kNone) {
      // A new file: nothing of its data is durable, not even its name; its
      // metadata is as it was created.
      Object created_file;
      created_file.type = Object::Type::File;
      created_file.metadata = ReadMetadata(fd);
      state.objects.push_back(std::move(created_file));
      const Id created = Id(state.objects.size() - 1);
      state.live[{st.st_dev, st.st_ino}] = created;
      name->later.push_back(created);
    } else if ((flags & O_TRUNC) != 0) {
      if (const Id file = FileOf(fd); file != kNone) Truncated(file, 0);
    }
  }
  Called();
  errno = error;
  return fd;
}

int OpenEntry(const char* path, int flags, mode_t mode) {
  return Opened(AT_FDCWD, path, flags, [&] { return state.saved.open(path, flags, mode); });
}

int OpenAtEntry(int dirfd, const char* path, int flags, mode_t mode) {
  return Opened(dirfd, path, flags,
                [&] { return state.saved.openat(dirfd, path, flags, mode); });
}

ssize_t WriteEntry(int fd, const void* buffer, size_t size) {
  const Id file = FileOf(fd);
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  const int flags = ::fcntl(fd, F_GETFL);
  const ssize_t put = state.saved.write(fd, buffer, size);
  const int error = errno;
  if (put > 0 && file != kNone && at >= 0) {
    if (flags >= 0 && (flags & O_APPEND) != 0) {
      at = off_t(state.objects[size_t(file)].now.size());
    }
    Wrote(file, size_t(at), static_cast<const char*>(buffer), size_t(put));
  }
  Called();
  errno = error;
  return put;
}

int FtruncateEntry(int fd, off_t size) {
  const Id file = FileOf(fd);
  const int rc = state.saved.ftruncate(fd, size);
  const int error = errno;
  if (rc == 0 && file != kNone) Truncated(file, size_t(size));
  Called();
  errno = error;
  return rc;
}

int RenameAtEntry(int fromDir, const char* from, int toDir, const char* to) {
  Name* source = NameAt(fromDir, from);
  Name* target = NameAt(toDir, to);
  const int rc = state.saved.renameat(fromDir, from, toDir, to);
  const int error = errno;
  if (rc == 0 && source != nullptr && target != nullptr && source != target) {
    const Id moved = source->now();
    // A rename onto another name of the same file does nothing.
    if (moved != target->now()) {
      source->later.push_back(kNone);
      target->later.push_back(moved);
    }
  }
  Called();
  errno = error;
  return rc;
}

int UnlinkAtEntry(int dirfd, const char* path, int flags) {
  Name* name = NameAt(dirfd, path);
  const int rc = state.saved.unlinkat(dirfd, path, flags);
  const int error = errno;
  if (rc == 0 && name != nullptr) name->later.push_back(kNone);
  Called();
  errno = error;
  return rc;
}

// A call that changes the metadata of the file open as its first argument.
template <typename Entry>
struct Changing;

template <typename Result, typename... Args>
struct Changing<Result (*)(int, Args...)> {
  template <Result (*Calls::*Member)(int, Args...)>
  static Result Entry(int fd, Args... args) {
    const Id file = FileOf(fd);
    const Result result = (state.saved.*Member)(fd, args...);
    const int error = errno;
    if (file != kNone) MetadataChanged(file, fd);
    Called();
    errno = error;
    return result;
  }
};

// A descriptor opened O_PATH names an entry without opening it: the host
// refuses to flush through it (EBADF).
bool HoldsWithoutOpening(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_PATH) != 0;
}

int FsyncEntry(int fd) {
  int rc = state.saved.fsync(fd);
  int error = errno;
  // The table below may be a test's, which answers every fsync at once;
  // what the model counts as durable is what the host would have flushed.
  if (rc == 0 && HoldsWithoutOpening(fd)) {
    rc = -1;
    error = EBADF;
  }
  if (rc == 0) Synced(fd);
  Called();
  errno = error;
  return rc;
}

// The entry of every other call: the call, then a moment for a cut.
template <typename Entry>
struct Passed;

template <typename Result, typename... Args>
struct Passed<Result (*)(Args...)> {
  template <Result (*Calls::*Member)(Args...)>
  static Result Entry(Args... args) {
    const Result result = (state.saved.*Member)(args...);
    Called();
    return result;
  }
};

Calls WatchedCalls() {
  Calls watched = {
#define VORDEX_HOST_CALL_PASSED(name, kind, result, params) \
  .name = Passed<decltype(Calls::name)>::Entry<&Calls::name>,
      VORDEX_HOST_CALLS(VORDEX_HOST_CALL_PASSED)
#undef VORDEX_HOST_CALL_PASSED
  };
  // Every call that changes what is on the disk, or makes it durable.
  // sync_file_range is not one of them: it only starts a write-back, which
  // may or may not have reached the disk at a cut, as any unflushed write.
  watched.open = OpenEntry;
  watched.openat = OpenAtEntry;
  watched.write = WriteEntry;
  watched.ftruncate = FtruncateEntry;
  watched.renameat = RenameAtEntry;
  watched.unlinkat = UnlinkAtEntry;
  watched.fsync = FsyncEntry;
  watched.fchmod = Changing<decltype(Calls::fchmod)>::Entry<&Calls::fchmod>;
  watched.fchown = Changing<decltype(Calls::fchown)>::Entry<&Calls::fchown>;
  watched.acl_set_fd = Changing<decltype(Calls::acl_set_fd)>::Entry<&Calls::acl_set_fd>;
  watched.fsetxattr = Changing<decltype(Calls::fsetxattr)>::Entry<&Calls::fsetxattr>;
  return watched;
}

// The contents `file` can have after a cut, each block and the size chosen
// independently; a sample of `limit` when there are more.
void ContentStates(const Object& file, std::size_t limit, std::uint64_t seed,
                   Outcomes& out) {
  if (file.sizes.empty()) {
    out.states.push_back({Found::Kind::File, file.now, {}});
    ++out.total;
    return;
  }
  std::vector<std::size_t> sizes = file.sizes;
  const auto [low, high] = std::minmax_element(file.sizes.begin(), file.sizes.end());
  for (std::size_t at = (*low / kBlock + 1) * kBlock; at < *high; at += kBlock) {
    sizes.push_back(at);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

  std::vector<std::vector<std::string>> choices;  // for each block
  const std::size_t blocks = (sizes.back() + kBlock - 1) / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    auto it = file.blocks.find(b);
    if (it == file.blocks.end()) {
      choices.push_back({Block(file.durable, b)});
      continue;
    }
    std::vector<std::string> options = it->second;
    // A block the file did not have at its fsync: newly given to it, it may
    // come back unwritten (zeros) or with what the disk held before.
    if (b * kBlock >= file.durable.size()) {
      for (const std::string* extra : {&kZeros, &kStale}) {
        if (std::find(options.begin(), options.end(), *extra) == options.end()) {
          options.push_back(*extra);
        }
      }
    }
    choices.push_back(std::move(options));
  }
  // How many states each size gives, saturating.
  std::vector<std::uint64_t> per;
  std::uint64_t total = 0;
  for (std::size_t size : sizes) {
    std::uint64_t n = 1;
    for (std::size_t b = 0; b < (size + kBlock - 1) / kBlock; ++b) {
      n = n > UINT64_MAX / choices[b].size() ? UINT64_MAX : n * choices[b].size();
    }
    per.push_back(n);
    total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
  }
  auto make = [&](std::size_t size, const std::vector<std::size_t>& pick) {
    std::string content;
    for (std::size_t b = 0; b < pick.size(); ++b) content += choices[b][pick[b]];
    content.resize(size);
    out.states.push_back({Found::Kind::File, std::move(content), {}});
  };
  out.total += total;
  if (total <= limit) {
    for (std::size_t size : sizes) {
      std::vector<std::size_t> pick((size + kBlock - 1) / kBlock, 0);
      for (;;) {
        make(size, pick);
        std::size_t b = 0;
        while (b < pick.size() && ++pick[b] == choices[b].size()) pick[b++] = 0;
        if (b == pick.size()) break;
      }
    }
    return;
  }
  out.sampled = true;
  std::mt19937_64 random(seed);
  for (std::size_t n = 0; n < limit; ++n) {
    const std::size_t size = sizes[random() % sizes.size()];
    std::vector<std::size_t> pick((size + kBlock - 1) / kBlock);
    for (std::size_t b = 0; b < pick.size(); ++b) pick[b] = random() % choices[b].size();
    make(size, pick);
  }
}

// Each content `file` can have after a cut, with each metadata it can have.
void FileStates(const Object& file, std::size_t limit, std::uint64_t seed,
                Outcomes& out) {
  Outcomes contents;
  ContentStates(file, limit, seed, contents);
  const std::vector<Metadata> metadatas =
      file.metadatas.empty() ? std::vector<Metadata>{file.metadata} : file.metadatas;
  for (Found& found : contents.states) {
    for (const Metadata& metadata : metadatas) {
      out.states.push_back({Found::Kind::File, found.content, metadata});
    }
  }
  const std::uint64_t n = metadatas.size();
  out.total += contents.total > UINT64_MAX / n ? UINT64_MAX : contents.total * n;
  out.sampled = out.sampled || contents.sampled;
}

void PathStates(const std::string& path, int depth, std::size_t limit, Outcomes& out) {
  const std::size_t slash = path.rfind('/');
  if (depth > 40 || slash == std::string::npos) {
    out.states.push_back({Found::Kind::Other, {}, {}});
    ++out.total;
    return;
  }
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string leaf = path.substr(slash + 1);
  const int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    if (dir >= 0) ::close(dir);
    out.states.push_back({Found::Kind::Missing, {}, {}});
    ++out.total;
    return;
  }
  std::vector<Id> entries;
  auto it = state.names.find({Key{st.st_dev, st.st_ino}, leaf});
  if (it != state.names.end()) {
    entries.push_back(it->second.durable);
    for (Id later : it->second.later) {
      if (std::find(entries.begin(), entries.end(), later) == entries.end()) {
        entries.push_back(later);
      }
    }
  } else {
    // Never changed while the model lived: as durable as it is now.
    entries.push_back(EntryNow(dir, leaf.c_str()));
  }
  ::close(dir);
  for (Id id : entries) {
    if (id == kNone) {
      out.states.push_back({Found::Kind::Missing, {}, {}});
      ++out.total;
      continue;
    }
    const Object& object = state.objects[size_t(id)];
    switch (object.type) {
      case Object::Type::File:
        FileStates(object, limit, std::uint64_t(state.count) * 131 + std::uint64_t(id),
                   out);
        break;
      case Object::Type::Link:
        PathStates(object.target.rfind('/', 0) == 0 ? object.target
                                                    : parent + "/" + object.target,
                   depth + 1, limit, out);
        break;
      default:
        out.states.push_back({Found::Kind::Other, {}, {}});
        ++out.total;
    }
  }
}

}  // namespace

Model::Model() {
  if (state.active) std::abort();
  state = State();
  state.active = true;
  state.saved = calls;
  calls = WatchedCalls();
}

Model::~Model() {
  calls = state.saved;
  state = State();
}

void Model::OnEachCall(std::function<void(long)> hook) { state.hook = std::move(hook); }

Outcomes Model::AfterCut(const std::string& path, std::size_t limit) const {
  Outcomes out;
  PathStates(path, 0, limit, out);
  return out;
}

long Model::count() const { return state.count; }

Metadata MetadataOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  Metadata metadata = ReadMetadata(fd);
  ::close(fd);
  return metadata;
}

}  // namespace host::power
