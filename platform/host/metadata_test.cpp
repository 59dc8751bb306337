#include "platform/host/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <attr/libattr.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/host/acl_library.h"
#include "platform/host/fd.h"
#include "platform/host/host_calls.h"
#include "tests/support/file_metadata.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::AccessListOf;
using testing_support::Attributes;
using testing_support::AttributesOf;
using testing_support::Sandbox;

// The host answers a test gives, one call at a time. Function pointers carry
// no context: the fault of the case in force is global.
struct Fault {
  int fchmod = 0;       // errno of every fchmod
  int aclGet = 0;       // of every acl_get_fd
  int aclSet = 0;       // of every acl_set_fd
  int list = 0;         // of every flistxattr
  int listOnce = 0;     // of the second flistxattr only (the list grew)
  int get = 0;          // of every fgetxattr
  int set = 0;          // of every fsetxattr ...
  const char* setOnly = nullptr;  // ... of a name that starts so, when set
};
Fault fault;
int listCalls = 0;

template <typename Result>
Result Fail(int error) {
  errno = error;
  return Result(-1);
}

void ArmFaults() {
  if (fault.fchmod) {
    host::calls.fchmod = [](int, mode_t) { return Fail<int>(fault.fchmod); };
  }
  if (fault.aclGet) {
    host::calls.acl_get_fd = [](int) -> acl_t {
      errno = fault.aclGet;
      return nullptr;
    };
  }
  if (fault.aclSet) {
    host::calls.acl_set_fd = [](int, acl_t) { return Fail<int>(fault.aclSet); };
  }
  if (fault.list || fault.listOnce) {
    listCalls = 0;
    host::calls.flistxattr = [](int fd, char* list, size_t size) -> ssize_t {
      if (fault.list) return Fail<ssize_t>(fault.list);
      if (++listCalls == 2) return Fail<ssize_t>(fault.listOnce);
      return host::kRealCalls.flistxattr(fd, list, size);
    };
  }
  if (fault.get) {
    host::calls.fgetxattr = [](int, const char*, void*, size_t) {
      return Fail<ssize_t>(fault.get);
    };
  }
  if (fault.set) {
    host::calls.fsetxattr = [](int fd, const char* name, const void* value, size_t size,
                               int flags) {
      if (fault.setOnly != nullptr && std::strncmp(name, fault.setOnly,
                                                   std::strlen(fault.setOnly)) != 0) {
        return host::kRealCalls.fsetxattr(fd, name, value, size, flags);
      }
      return Fail<int>(fault.set);
    };
  }
}

constexpr char kNamedUser[] = "u::rw-,u:4242:rw-,g::---,m::rw-,o::---";
// A mask and no named entry: the owning group's entry is narrower than the
// mask, so the mode's group bits (the mask) would give it more.
constexpr char kMaskOnly[] = "u::rw-,g::r--,m::rw-,o::---";

struct Case {
  const char* name;
  mode_t mode;         // of the old file, before its ACL
  const char* acl;     // its ACL, or null
  Attributes attributes;  // its attributes
  Fault fault;
  int error;           // that CarryMetadata returns, or 0
  mode_t newMode;      // the new file's mode bits after
  const char* newAcl;  // the new file's ACL after
  Attributes newAttributes;
  const char* skipped = "";  // the attributes left out
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Attributes kNote = {{"user.note", "kept"}};
constexpr char kNoAcl[] = "u::rw-,g::---,o::---";

class CarryMetadataTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!testing_support::KeepsAclsAndAttributes(box.root())) {
      GTEST_SKIP() << "the file system of " << box.root()
                   << " keeps no ACLs or user attributes";
    }
  }
  void TearDown() override {
    host::calls = host::kRealCalls;
    fault = Fault{};
  }

  // Makes the old file as the case has it, a new file of mode 0600, and
  // carries the one's metadata over to the other.
  std::error_code Carry(const Case& c, host::MetadataNotes& notes) {
    box.Write("old", "old");
    EXPECT_EQ(chmod(box.Path("old").c_str(), c.mode), 0);
    if (c.acl != nullptr) {
      EXPECT_TRUE(testing_support::SetAccessList(box.Path("old"), c.acl));
    }
    for (const auto& [name, value] : c.attributes) {
      EXPECT_TRUE(testing_support::SetAttribute(box.Path("old"), name, value)) << name;
    }
    host::Fd from(open(box.Path("old").c_str(), O_RDONLY | O_CLOEXEC));
    host::Fd to(open(box.Path("new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    struct stat old;
    EXPECT_EQ(fstat(from.get(), &old), 0);
    fault = c.fault;
    ArmFaults();
    const std::error_code ec = host::CarryMetadata(from.get(), old, to.get(), nullptr, notes);
    host::calls = host::kRealCalls;
    return ec;
  }

  Sandbox box;
};

// The new file's mode, ACL and attributes after each answer of the host; a
// failure where a named user or group would lose access, or where the host
// failed otherwise, and in no case wider access than the old file gave.
TEST_P(CarryMetadataTest, KeepsWhatTheHostLetsAndNeverWidens) {
  const Case& c = GetParam();
  host::MetadataNotes notes;
  const std::error_code ec = Carry(c, notes);
  EXPECT_EQ(ec.value(), c.error) << ec.message();
  struct stat now;
  ASSERT_EQ(stat(box.Path("new").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, c.newMode);
  EXPECT_EQ(AccessListOf(box.Path("new")), c.newAcl);
  EXPECT_EQ(AttributesOf(box.Path("new")), c.newAttributes);
  EXPECT_EQ(notes.attributesSkipped, c.skipped);
  // A failure says which step failed.
  EXPECT_EQ(notes.failure.empty(), !ec) << notes.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryMetadataTest,
    ::testing::Values(
        Case{"ModeAlone", 0640, nullptr, {}, {}, 0, 0640, "u::rw-,g::r--,o::---", {}},
        Case{"AclAndAttributes", 0600, kNamedUser, kNote, {}, 0, 0660, kNamedUser, kNote},
        // FAT through FUSE: no modes, no ACLs, no attributes; every file
        // shows the same mode, so the new one already has the old one's.
        Case{"NoModesStoredAndTheModeShownIsTheOldOnes", 0600, nullptr, {},
             {.fchmod = ENOSYS, .aclGet = ENOTSUP, .list = ENOTSUP}, 0, 0600, kNoAcl, {}},
        // vfat without `quiet` refuses a change it cannot store.
        Case{"ARefusedModeThatIsShownAlready", 0600, nullptr, {}, {.fchmod = EPERM}, 0, 0600,
             kNoAcl, {}},
        // A file system that stores modes and refuses: the new file would
        // show another mode than the old one.
        Case{"ARefusedModeThatDiffers", 0640, nullptr, {}, {.fchmod = EPERM}, EPERM, 0600,
             kNoAcl, {}},
        Case{"AModeNotImplementedThatDiffers", 0644, nullptr, {}, {.fchmod = ENOSYS}, ENOSYS,
             0600, kNoAcl, {}},
        Case{"AModeThatFailsOtherwise", 0600, nullptr, {}, {.fchmod = EIO}, EIO, 0600, kNoAcl,
             {}},
        // The ACL's named user would lose access: the update must fail, and
        // the owning group gets its own entry's bits, not the mask's.
        Case{"AnAclNamingAUserThatCannotBeStored", 0600, kNamedUser, {}, {.aclSet = ENOTSUP},
             ENOTSUP, 0600, kNoAcl, {}},
        Case{"AnAclNamingAUserThatIsRefused", 0600, kNamedUser, {}, {.aclSet = EPERM}, EPERM,
             0600, kNoAcl, {}},
        // No named entry: the mode holds all the access it gave.
        Case{"AMaskOnlyAclThatCannotBeStored", 0660, kMaskOnly, {}, {.aclSet = ENOTSUP}, 0,
             0640, "u::rw-,g::r--,o::---", {}},
        Case{"AnAclThatCannotBeRead", 0600, kNamedUser, {}, {.aclGet = EIO}, EIO, 0600, kNoAcl,
             {}},
        Case{"AttributesTheFileSystemCannotStore", 0600, nullptr, kNote, {.set = ENOTSUP}, 0,
             0600, kNoAcl, {}, "user.note"},
        Case{"AUserAttributeRefused", 0600, nullptr, kNote, {.set = EPERM}, EPERM, 0600,
             kNoAcl, {}},
        Case{"AnAttributeNotWritten", 0600, nullptr, kNote, {.set = ENOSPC}, ENOSPC, 0600,
             kNoAcl, {}},
        Case{"AttributesThatCannotBeListed", 0600, nullptr, kNote, {.list = EIO}, EIO, 0600,
             kNoAcl, {}},
        Case{"AListThatGrewMeanwhile", 0600, nullptr, kNote, {.listOnce = ERANGE}, 0, 0600,
             kNoAcl, kNote},
        Case{"AnAttributeGoneMeanwhile", 0600, nullptr, kNote, {.get = ENODATA}, 0, 0600,
             kNoAcl, {}},
        Case{"AnAttributeThatCannotBeRead", 0600, nullptr, kNote, {.get = EIO}, EIO, 0600,
             kNoAcl, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A security attribute that this process may not set is left out; the
// user's attributes still come over.
TEST_F(CarryMetadataTest, ASecurityAttributeThatMayNotBeSetIsLeftOut) {
  box.Write("probe", "");
  if (!testing_support::SetAttribute(box.Path("probe"), "security.vordex", "x")) {
    GTEST_SKIP() << "no security attributes can be set here (root is needed)";
  }
  Case c{"", 0600, nullptr, {{"security.vordex", "x"}, {"user.note", "kept"}},
         {.set = EPERM, .setOnly = "security."}, 0, 0600, kNoAcl, kNote};
  host::MetadataNotes notes;
  EXPECT_FALSE(Carry(c, notes));
  EXPECT_EQ(AttributesOf(box.Path("new")), kNote);
  EXPECT_EQ(notes.attributesSkipped, "security.vordex");
}

// What /etc/xattr.conf says is not to be copied stays behind.
TEST_F(CarryMetadataTest, WhatXattrConfLeavesOutStaysBehind) {
  const host::lib::CopyAction action = host::lib::AttrCopyAction();
  if (action == nullptr || action("user.Beagle.index", nullptr) != ATTR_ACTION_SKIP) {
    GTEST_SKIP() << "this host's /etc/xattr.conf does not leave out user.Beagle.*";
  }
  Case c{"", 0600, nullptr, {{"user.Beagle.index", "x"}, {"user.note", "kept"}}, {}, 0,
         0600, kNoAcl, kNote};
  host::MetadataNotes notes;
  EXPECT_FALSE(Carry(c, notes));
  EXPECT_EQ(AttributesOf(box.Path("new")), kNote);
}

}  // namespace
