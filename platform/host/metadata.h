// What a file that replaces another takes over from it: owner and group,
// permission bits, the POSIX access ACL and the extended attributes, as far
// as the host lets this process set them and the file system stores them,
// and never so that anybody gains access the old file did not give.
#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace host {

// What was left out, for a report: why the mode could not be set, or which
// attributes the file system or this process would not take.
struct MetadataNotes {
  bool modeNotStored = false;   // the file system keeps no modes (the new
                                // file already shows the old one's)
  bool aclNotStored = false;    // the ACL held no named entry, and its
                                // access is in the mode bits alone
  std::string attributesSkipped;  // names, separated by ", "
  // When a step failed: which, in words.
  std::string failure;
};

// Gives the new file open as `to` the metadata of the old file open as
// `from`, whose status is `old`; `now`, when known, is the new file's own
// status (an owner and group it already has are not given again).
//
// - Owner and group where this process may give them (root may; a user may
//   give a group of their own); a refusal is no failure.
// - The permission bits without set-user-ID and set-group-ID. Where the file
//   system stores no modes (the call is not implemented or not supported,
//   or refused) and the new file already shows the mode asked for, it goes
//   on without them; otherwise a failure fails.
// - An access ACL with more than the mode's three entries. Until it is set
//   the owning group's bits are its group entry as the mask limits it (the
//   mode's group bits are the mask then, which may give the owning group
//   more). Where the file system cannot store it and it names no user or
//   group, those bits hold all the access it gave and the copy goes on;
//   where it names one, that user or group would lose access: a failure.
// - The extended attributes of the user, security and trusted name spaces
//   (trusted ones are listed to root only), less those that /etc/xattr.conf
//   says are not to be copied or belong to the permissions (the ACLs). One
//   the file system cannot store, or, of security and trusted, that this
//   process may not set, is left out; any other failure fails.
//
// The old file cannot be read for its ACL or attributes: a failure too,
// unless its file system keeps none.
std::error_code CarryMetadata(int from, const struct stat& old, int to,
                              const struct stat* now, MetadataNotes& notes);

}  // namespace host
