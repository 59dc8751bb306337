#include "platform/host/resolve.h"

#include <optional>
#include <span>
#include <string>

#include "platform/host/link_walker.h"
#include "platform/host/path_keys.h"

namespace host {
namespace {

// The name `held.name` looked up in the directory held by its text.
ErrorOr<Resolved> ResolveIn(const HeldByText& held, Follow follow, Names names) {
  const std::string part(held.name);
  LinkWalker walker;
  ErrorOr<Resolved> resolved = walker.Walk(held.dir, std::span<const std::string>(&part, 1),
                                           0, names, follow == Follow::Last);
  if (resolved && resolved->state != Lookup::DirMissing) {
    if (!walker.followedLast() && resolved->name != ".") {
      resolved->dirKeyLength = held.key.size();
    }
    EntryKey(held.key, part, resolved->keys);
  }
  return resolved;
}

}  // namespace

ErrorOr<Resolved> Resolve(std::string_view path, Follow follow, Names names) {
  path = path.substr(0, path.find('\0'));
  if (std::optional<HeldByText> held = HeldFor(path)) return ResolveIn(*held, follow, names);
  const SplitPath split = Split(path);
  if (!split.mapped) return Resolved();
  LinkWalker walker;
  PathKeys keys(split);
  std::optional<HeldStart> start = DeepestHeld(keys, split.components.size());
  if (!start) {
    ErrorOr<HeldDir> root = walker.OpenRoot(split.root);
    if (!root) {
      if (IsMissing(root.error().value())) return Resolved();
      return root.error();
    }
    start = HeldStart{std::move(*root), 0};
  }
  const size_t count = split.components.size();
  ErrorOr<Resolved> resolved = walker.Walk(std::move(start->dir), split.components,
                                           start->used, names, follow == Follow::Last);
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

ErrorOr<Fd> OpenFound(const Resolved& found, int flags) {
  ErrorOr<OpenedEntry> opened = OpenAndDescribe(found.dir.fd.get(), found.name, flags);
  if (!opened) return opened.error();
  // Replaced since the walk found it: the file found is gone from that name.
  if (!SameFile(opened->st, found.st)) return ErrnoCode(ENOENT);
  return std::move(opened->fd);
}

}  // namespace host
