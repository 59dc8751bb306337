#include "tests/support/tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Larger files count by inode, size and time of last change, so that a tree
// of large files is cheap to take in.
constexpr off_t kLargeFile = 1 << 20;

std::string Describe(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "vanished";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    return "link to " + fs::read_symlink(path, ec).string();
  }
  if (S_ISDIR(st.st_mode)) return "directory " + std::to_string(st.st_mode & 07777);
  if (!S_ISREG(st.st_mode)) return "special " + std::to_string(st.st_mode);
  const std::string mode = std::to_string(st.st_mode & 07777);
  if (st.st_size > kLargeFile) {
    return "file " + mode + " inode " + std::to_string(st.st_ino) + " size " +
           std::to_string(st.st_size) + " modified " +
           std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return "file " + mode + " " + content.str();
}

}  // namespace

Tree Tree::Of(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    tree.entries_[it->path().string()] = Describe(it->path());
  }
  return tree;
}

void Tree::Add(const Tree& other) {
  entries_.insert(other.entries_.begin(), other.entries_.end());
}

std::vector<std::string> Tree::Paths() const {
  std::vector<std::string> paths;
  for (const auto& entry : entries_) paths.push_back(entry.first);
  return paths;
}

std::vector<std::string> Tree::Differences(const Tree& before,
                                           const Tree& after,
                                           const std::string& ignored) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : before.entries_) {
    if (path == ignored) continue;
    auto now = after.entries_.find(path);
    if (now == after.entries_.end()) {
      changes.push_back("removed " + path);
    } else if (now->second != what) {
      changes.push_back("changed " + path);
    }
  }
  for (const auto& [path, what] : after.entries_) {
    if (path != ignored && before.entries_.count(path) == 0) {
      changes.push_back("added " + path);
    }
  }
  return changes;
}

}  // namespace testing_support
