#include "platform/host/metadata.h"

#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/host/acl_library.h"
#include "platform/host/error_or.h"
#include "platform/host/host_calls.h"
#include "platform/host/owner.h"

namespace host {
namespace {

// The file system keeps no such thing: the call is not implemented, or not
// supported there (EOPNOTSUPP is ENOTSUP on Linux).
bool NotStored(int error) { return error == ENOTSUP || error == ENOSYS; }

// An ACL exists only once libacl is loaded: it made it.
struct AclFree {
  void operator()(void* acl) const { lib::AclLibrary()->free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The old file's access ACL, where it says more than the mode does.
struct AccessList {
  Acl acl;  // null: the mode says it all, or the file system keeps no ACLs
  mode_t groupEntry = 0;      // the owning group's entry, as rwx bits
  bool namesSomeone = false;  // an entry for a named user or group
};

mode_t Bits(const lib::Acl& lib, acl_entry_t entry) {
  acl_permset_t perms;
  if (lib.get_permset(entry, &perms) != 0) return 0;
  return (lib.get_perm(perms, ACL_READ) == 1 ? 4 : 0) |
         (lib.get_perm(perms, ACL_WRITE) == 1 ? 2 : 0) |
         (lib.get_perm(perms, ACL_EXECUTE) == 1 ? 1 : 0);
}

ErrorOr<AccessList> ReadAccessList(int fd) {
  AccessList list;
  Acl acl(calls.acl_get_fd(fd));
  if (!acl) {
    if (NotStored(errno)) return list;
    return LastError();
  }
  const lib::Acl& lib = *lib::AclLibrary();
  if (lib.equiv_mode(acl.get(), nullptr) == 0) return list;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; lib.get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (lib.get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_USER || tag == ACL_GROUP) list.namesSomeone = true;
    if (tag == ACL_GROUP_OBJ) list.groupEntry = Bits(lib, entry);
  }
  list.acl = std::move(acl);
  return list;
}

// The bits to give the new file. With an ACL the old mode's group bits are
// the mask, which may give the owning group more than its own entry does:
// its entry as the mask limits it is what it had.
mode_t ModeFor(const struct stat& old, const AccessList& list) {
  mode_t mode = old.st_mode & 01777;
  if (list.acl) {
    const mode_t mask = (old.st_mode >> 3) & 07;
    mode = (mode & ~mode_t(070)) | ((list.groupEntry & mask) << 3);
  }
  return mode;
}

// A file system that keeps no modes shows the same for every file (FAT
// through FUSE does not implement the call; vfat refuses a change, unless
// mounted `quiet`): the new file then already shows the old one's mode, and
// nothing is lost or gained without it. Anything else is a refusal.
std::error_code SetMode(int to, mode_t mode, MetadataNotes& notes) {
  if (calls.fchmod(to, mode) == 0) return {};
  const int error = errno;
  struct stat st;
  if ((NotStored(error) || error == EPERM) && calls.fstat(to, &st) == 0 &&
      (st.st_mode & 07777) == mode) {
    notes.modeNotStored = true;
    return {};
  }
  notes.failure = "the new file could not take the old one's mode";
  return ErrnoCode(error);
}

std::error_code SetAccessList(int to, const AccessList& list, MetadataNotes& notes) {
  if (!list.acl || calls.acl_set_fd(to, list.acl.get()) == 0) return {};
  if (NotStored(errno) && !list.namesSomeone) {
    notes.aclNotStored = true;
    return {};
  }
  notes.failure = "the new file could not take the old one's ACL";
  return LastError();
}

bool InNameSpace(std::string_view name, std::string_view space) {
  return name.size() > space.size() && name.starts_with(space);
}

// Whether the attribute `name` goes to the new file: of a name space a
// file's own attributes live in, and not one that xattr.conf leaves out or
// counts among the permissions (the ACLs, set apart).
ErrorOr<bool> Carried(const char* name) {
  const std::string_view view(name);
  if (!InNameSpace(view, "user.") && !InNameSpace(view, "security.") &&
      !InNameSpace(view, "trusted.")) {
    return false;
  }
  const lib::CopyAction action = lib::AttrCopyAction();
  if (action == nullptr) return LastError();
  return action(name, nullptr) == 0;
}

// Whether the list of names `names` (as ListAttributes gives it) holds `name`.
bool Listed(const std::string& names, std::string_view name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    if (names.c_str() + at == name) return true;
  }
  return false;
}

// The names of `fd`'s attributes, each ending in a NUL; none where the file
// system keeps none. The list may grow between asking its size and reading
// it: then it is asked again.
ErrorOr<std::string> ListAttributes(int fd) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    ssize_t size = calls.flistxattr(fd, nullptr, 0);
    if (size < 0) return NotStored(errno) ? ErrorOr<std::string>(std::string()) : LastError();
    if (size == 0) return std::string();
    std::string names(size_t(size), '\0');
    size = calls.flistxattr(fd, names.data(), names.size());
    if (size >= 0) {
      names.resize(size_t(size));
      return names;
    }
    if (errno != ERANGE) return LastError();
  }
  return ErrnoCode(ERANGE);
}

// The value of attribute `name` of `fd` into `value`; ENODATA when it has
// gone meanwhile.
std::error_code ReadAttribute(int fd, const char* name, std::string& value) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    ssize_t size = calls.fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return LastError();
    value.assign(size_t(size), '\0');
    size = calls.fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(size_t(size));
      return {};
    }
    if (errno != ERANGE) return LastError();
  }
  return ErrnoCode(ERANGE);
}

void Skipped(MetadataNotes& notes, const char* name) {
  if (!notes.attributesSkipped.empty()) notes.attributesSkipped += ", ";
  notes.attributesSkipped += name;
}

std::error_code CopyAttributes(int from, const std::string& names, int to,
                               MetadataNotes& notes) {
  std::string value;
  for (const char* name = names.c_str(); name < names.c_str() + names.size();
       name += std::strlen(name) + 1) {
    const ErrorOr<bool> carried = Carried(name);
    if (!carried) {
      notes.failure = "the rules of /etc/xattr.conf could not be read: libattr is missing";
      return carried.error();
    }
    if (!*carried) continue;
    if (std::error_code ec = ReadAttribute(from, name, value)) {
      if (ec == std::errc::no_message_available) continue;  // gone meanwhile
      notes.failure = std::string("the old file's attribute ") + name + " could not be read";
      return ec;
    }
    if (calls.fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    const int error = errno;
    // One the file system cannot store, or a security or trusted one that
    // this process may not set, is left out: it grants nobody access.
    if (NotStored(error) ||
        ((error == EPERM || error == EACCES) && !InNameSpace(name, "user."))) {
      Skipped(notes, name);
      continue;
    }
    notes.failure = std::string("the new file could not take the attribute ") + name;
    return ErrnoCode(error);
  }
  return {};
}

}  // namespace

std::error_code CarryMetadata(int from, const struct stat& old, int to,
                              const struct stat* now, MetadataNotes& notes) {
  // The names tell whether there is an ACL (its attribute) or anything else
  // to carry over: most files have neither, and need no library loaded.
  const ErrorOr<std::string> names = ListAttributes(from);
  if (!names) {
    notes.failure = "the old file's extended attributes could not be listed";
    return names.error();
  }
  ErrorOr<AccessList> list = AccessList{};
  if (Listed(*names, "system.posix_acl_access")) list = ReadAccessList(from);
  if (!list) {
    notes.failure = "the old file's ACL could not be read";
    return list.error();
  }
  // An owner and group the new file already has are not given again; one
  // this process may not give is no failure.
  if (now == nullptr || now->st_uid != old.st_uid || now->st_gid != old.st_gid) {
    GiveOwner(to, old);
  }
  // The mode first, never wider than the old file's access; the ACL then
  // gives the named users and groups theirs.
  if (std::error_code ec = SetMode(to, ModeFor(old, *list), notes)) return ec;
  if (std::error_code ec = SetAccessList(to, *list, notes)) return ec;
  return CopyAttributes(from, *names, to, notes);
}

}  // namespace host
