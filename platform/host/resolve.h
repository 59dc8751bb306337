// Looking a path up so that what is found cannot be swapped afterwards: the
// walk takes each step from a directory descriptor it holds, follows symbolic
// links itself, one step at a time, and hands back descriptors; every later
// operation acts on those, never on the path text again.
//
// A step into another user's files is refused, as systemd's chase() with
// CHASE_SAFE refuses it: from a directory that a user other than root owns,
// the walk does not move to an entry that a different user owns, whether a
// directory, a file or a link, nor to what a link names. Nor does it follow a
// link of a user other than root to what another user owns. A refused step is
// a name that does not exist for the program.
#pragma once

#include <string_view>

#include "platform/host/directory_hold.h"
#include "platform/host/error_or.h"
#include "platform/host/fd.h"
#include "platform/host/folded_lookup.h"
#include "platform/host/held_dir.h"
#include "platform/host/open_entry.h"
#include "platform/host/resolved.h"

namespace host {

// Whether the last component, when it is a symbolic link, is followed.
enum class Follow { Last, NotLast };

// Looks `path` up: from the deepest of its directories that a handle holds
// (see DirectoryHold), else from its root, one component at a time, names
// by `names`.
ErrorOr<Resolved> Resolve(std::string_view path, Follow follow,
                          Names names = Names::Folded);

// A found entry opened anew for I/O with `flags` (O_NOFOLLOW and O_CLOEXEC
// added): through its directory, and only when it is still the very file the
// walk found. A FIFO or device never blocks the open (O_NONBLOCK is the
// caller's to give).
ErrorOr<Fd> OpenFound(const Resolved& found, int flags);

}  // namespace host
