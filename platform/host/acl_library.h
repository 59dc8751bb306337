// libacl and libattr, loaded with dlopen at their first use rather than
// linked: a run whose settings file has neither an ACL nor extended
// attributes (nearly every run) then does not pay for loading them at its
// start, which took about as long as the rest of starting the program.
// Both libraries are part of every Debian system (coreutils needs them).
#pragma once

#include <sys/acl.h>

struct error_context;  // libattr's, for messages: this layer passes none

namespace host::lib {

// The functions of libacl this layer uses.
struct Acl {
  decltype(&::acl_get_fd) get_fd;
  decltype(&::acl_set_fd) set_fd;
  decltype(&::acl_free) free;
  decltype(&::acl_get_entry) get_entry;
  decltype(&::acl_get_tag_type) get_tag_type;
  decltype(&::acl_get_permset) get_permset;
  int (*get_perm)(acl_permset_t permset, acl_perm_t perm);
  int (*equiv_mode)(acl_t acl, mode_t* mode);
};

// libacl, loaded at the first call; null, with errno ELIBACC, when it cannot
// be loaded. It stays loaded for the rest of the process.
const Acl* AclLibrary();

// libattr's attr_copy_action: what /etc/xattr.conf says of an attribute's
// name (0: copy it; ATTR_ACTION_SKIP or ATTR_ACTION_PERMISSIONS: leave it to
// the caller). Null, with errno ELIBACC, when libattr cannot be loaded.
using CopyAction = int (*)(const char* name, struct error_context* context);
CopyAction AttrCopyAction();

}  // namespace host::lib
