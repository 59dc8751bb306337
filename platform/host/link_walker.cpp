#include "platform/host/link_walker.h"

#include <fcntl.h>
#include <limits.h>

#include <string_view>
#include <vector>

#include "platform/host/open_entry.h"

namespace host {
namespace {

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
Resolved Itself(HeldDir dir) {
  Resolved resolved;
  resolved.state = Lookup::Found;
  resolved.st = dir.st;
  resolved.name = ".";
  resolved.dir = std::move(dir);
  return resolved;
}

}  // namespace

ErrorOr<Resolved> LinkWalker::Walk(HeldDir dir, std::span<const std::string> parts,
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

ErrorOr<Resolved> LinkWalker::FollowLink(const HeldDir& dir, const Entry& link) {
  if (++links_ > kMaxLinks) return Missing();
  char buffer[PATH_MAX];
  const ssize_t size = calls.readlinkat(link.fd.get(), "", buffer, sizeof buffer);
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

ErrorOr<HeldDir> LinkWalker::OpenRoot(const std::string& root) {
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

}  // namespace host
