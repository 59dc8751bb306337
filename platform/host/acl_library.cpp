#include "platform/host/acl_library.h"

#include <dlfcn.h>

#include <cerrno>

#include "platform/host/host_calls.h"
#include "platform/host/loaded_symbol.h"

namespace host::lib {
namespace {

// A library's handle, opened once for the process.
void* Open(const char* name) {
  void* library = calls.dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) errno = ELIBACC;
  return library;
}

bool Load(Acl& acl) {
  void* library = Open("libacl.so.1");
  if (library == nullptr) return false;
  const bool taken = TakeSymbol(library, "acl_get_fd", acl.get_fd) &&
                     TakeSymbol(library, "acl_set_fd", acl.set_fd) &&
                     TakeSymbol(library, "acl_free", acl.free) &&
                     TakeSymbol(library, "acl_get_entry", acl.get_entry) &&
                     TakeSymbol(library, "acl_get_tag_type", acl.get_tag_type) &&
                     TakeSymbol(library, "acl_get_permset", acl.get_permset) &&
                     TakeSymbol(library, "acl_get_perm", acl.get_perm) &&
                     TakeSymbol(library, "acl_equiv_mode", acl.equiv_mode);
  if (!taken) errno = ELIBACC;
  return taken;
}

}  // namespace

const Acl* AclLibrary() {
  // Loaded until it loads: a failed attempt (a fault a test injected) is
  // tried again at the next call.
  static Acl acl;
  static bool loaded = false;
  if (!loaded) loaded = Load(acl);
  if (!loaded) errno = ELIBACC;
  return loaded ? &acl : nullptr;
}

CopyAction AttrCopyAction() {
  static CopyAction action = nullptr;
  if (action == nullptr) {
    if (void* library = Open("libattr.so.1")) {
      if (!TakeSymbol(library, "attr_copy_action", action)) action = nullptr;
    }
  }
  if (action == nullptr) errno = ELIBACC;
  return action;
}

}  // namespace host::lib
