// The walk of a path's components from a held directory, following symbolic
// links itself, one step at a time, so that nothing it passes can be swapped
// for something else afterwards.
#pragma once

#include <span>
#include <string>

#include "platform/host/error_or.h"
#include "platform/host/folded_lookup.h"
#include "platform/host/held_dir.h"
#include "platform/host/resolved.h"

namespace host {

// One walk: at most as many links as the kernel follows in one lookup, and
// a step into another user's files refused (see resolve.h).
class LinkWalker {
 public:
  // As many links as the kernel follows in one lookup.
  static constexpr int kMaxLinks = 40;

  // Walks `parts` from `dir`, starting at part `from`; `followLast` says
  // whether a link that is the last part is followed.
  ErrorOr<Resolved> Walk(HeldDir dir, std::span<const std::string> parts, size_t from,
                         Names names, bool followLast);

  // The directory a path starts from: "/", "." or a drive's host directory,
  // which is itself walked from "/" (or "."), links followed.
  ErrorOr<HeldDir> OpenRoot(const std::string& root);

  // The last component of the outermost path was a link, and the result is
  // what it names.
  bool followedLast() const { return followedLast_; }

 private:
  // What the link `link` in `dir` names, every link on the way followed.
  ErrorOr<Resolved> FollowLink(const HeldDir& dir, const Entry& link);

  int links_ = 0;
  int nested_ = 0;  // walks of link targets and drive roots under way
  bool followedLast_ = false;
};

}  // namespace host
