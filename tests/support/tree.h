// What a directory tree holds, to tell what a run changed in it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class Tree {
 public:
  // Every entry below `root` (host paths): a file by its mode and content
  // (above 1 MiB by its inode, size and time of last change instead), a
  // symbolic link by its target, a directory by its mode. An entry that
  // cannot be read counts by its kind alone.
  static Tree Of(const std::string& root);
  void Add(const Tree& other);
  // The host paths of the entries, in order.
  std::vector<std::string> Paths() const;

  // The host paths that were added, removed or changed between `before` and
  // `after`, each with what happened to it; `ignored` is left out.
  static std::vector<std::string> Differences(const Tree& before,
                                              const Tree& after,
                                              const std::string& ignored = "");

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace testing_support
