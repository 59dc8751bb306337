// Fuzzes the mapping of paths to host files with `\`, `/`, `.`, `..` and
// drive letters: a drive path never leaves its drive's host directory,
// neither by its names nor once its names have been looked up on disk.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/path_map.h"
#include "platform/host/resolve.h"
#include "platform/names.h"
#include "platform/testing/map_path.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

// Drive C, drive D (its variable ends in a slash), and beside them a
// directory that no drive path may reach.
struct Tree {
  Tree() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      unsetenv((std::string("OS2_DRIVE_") + letter).c_str());
    }
    setenv("OS2_DRIVE_C", box.Path("drive-c").c_str(), 1);
    setenv("OS2_DRIVE_D", (box.Path("drive-d") + "/").c_str(), 1);
    for (const char* file :
         {"drive-c/APP/VORDEX.INI", "drive-c/app/vordex.ini",
          "drive-c/Desktop/Template/VORDEX.TPL", "drive-c/file.txt",
          "drive-c/.hidden/x", "drive-d/Data/d.txt", "outside/secret",
          "outside/APP/VORDEX.INI"}) {
      box.Write(file, "x");
    }
    box.MakeDir("drive-c/APP/Sub");
  }
  Sandbox box;
};

std::vector<std::string_view> SplitAtSlashes(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != path.npos;
       start = slash + 1) {
    names.push_back(path.substr(start, slash - start));
  }
  names.push_back(path.substr(start));
  return names;
}

// A component that names one entry of the directory before it.
void CheckName(std::string_view name) {
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.find_first_of("\\/") == std::string_view::npos);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  FUZZ_CHECK(realpath(path.c_str(), resolved) != nullptr);
  return resolved;
}

bool Within(const std::string& path, const std::string& dir) {
  return path == dir || path.rfind(dir + "/", 0) == 0;
}

// The host path, as the host reads it (up to a NUL), must be the drive's
// directory followed by one looked-up entry per component, and lie inside
// the drive's directory on disk.
void CheckInsideDrive(const host::MappedPath& mapped, std::string root,
                      const std::vector<std::string>& components) {
  const std::string host = mapped.host.c_str();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  FUZZ_CHECK(Within(host, root) || (components.empty() && host == root + "/"));
  if (!components.empty()) {
    const std::vector<std::string_view> names =
        SplitAtSlashes(std::string_view(host).substr(root.size() + 1));
    FUZZ_CHECK(names.size() == components.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      CheckName(names[i]);
      FUZZ_CHECK(os2::EqualsFolded(names[i], components[i]));
    }
  }
  const bool found = mapped.state == host::Lookup::Found;
  const std::string existing =
      found ? host : host.substr(0, host.rfind('/'));
  FUZZ_CHECK(Within(RealPath(existing), RealPath(root)));
}

void CheckDrivePath(std::string_view path, const Tree& tree) {
  const char letter = char(path[0] & ~0x20);
  const std::string root = letter == 'C'   ? tree.box.Path("drive-c")
                           : letter == 'D' ? tree.box.Path("drive-d") + "/"
                                           : "";
  const host::SplitPath split = host::Split(path);
  FUZZ_CHECK(split.mapped == !root.empty());
  const host::ErrorOr<host::MappedPath> lookup = host::MapPath(path);
  if (!split.mapped) {
    FUZZ_CHECK(lookup && lookup->state == host::Lookup::DirMissing);
    return;
  }
  FUZZ_CHECK(split.root == root);
  for (const std::string& name : split.components) CheckName(name);
  // When the host cannot tell (a name too long for it, say), nothing maps.
  if (!lookup) {
    FUZZ_CHECK(lookup.error().value() != 0);
    return;
  }
  const host::MappedPath& mapped = *lookup;
  if (mapped.state == host::Lookup::DirMissing) return;
  CheckInsideDrive(mapped, root, split.components);
}

// A host path is only taken apart here: looking it up would wander over the
// machine's own file system.
void CheckHostPath(std::string_view path) {
  const host::SplitPath split = host::Split(path);
  FUZZ_CHECK(split.mapped);
  const bool absolute = path[0] == '/' || path[0] == '\\';
  FUZZ_CHECK(split.root == (absolute ? "/" : "."));
  bool climbing = !absolute;  // `..` may only lead a relative path
  for (const std::string& name : split.components) {
    climbing = climbing && name == "..";
    if (!climbing) CheckName(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (path.empty()) return 0;
  if (os2::IsDrivePath(path)) {
    CheckDrivePath(path, tree);
  } else {
    CheckHostPath(path);
  }
  return 0;
}
