// A temporary directory tree for a test, removed afterwards, and ways to
// run the program inside it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Sandbox {
 public:
  // Made in `base`, or in the system's temporary directory when that is "".
  explicit Sandbox(const std::string& base = "");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // The host path of `relative` inside the sandbox.
  std::string Path(const std::string& relative) const;
  // Writes `content` byte for byte, creating the directories on the way.
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  // A symbolic link at `relative` that points to `target`, as written.
  void Symlink(const std::string& target, const std::string& relative) const;
  // A Unix domain socket at `relative`, left behind by a closed listener.
  void MakeSocket(const std::string& relative) const;
  // The names in a directory, sorted, without . and ..
  std::vector<std::string> List(const std::string& relative) const;

 private:
  std::string root_;
};

// The bytes of the file at host path `path`, or "<missing>".
std::string ReadFile(const std::string& path);

// A directory for sandboxes on a file system held in memory, where fsync
// costs nothing, when there is one with `room` bytes free; else "" (the
// system's temporary directory). A test that needs many runs more than it
// needs the disk's own timing makes its sandbox there.
std::string MemoryBase(unsigned long long room = 16ull << 20);

// True when the two paths lie on different file systems.
bool OnDifferentFileSystems(const std::string& a, const std::string& b);

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  bool timedOut = false;  // killed by Wait after its time limit
  long maxRssKiB = 0;     // the peak resident memory of the program
};

// A program started and not yet waited for.
struct Started {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
};
// Starts `argv` in `cwd` with exactly the environment `env`, no standard
// input; Wait collects its end (the exit code is 128 + N after signal N).
// With a limit, a program still running after that many seconds is killed
// (a hang, not slowness: the limit is generous).
Started Start(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const std::string& cwd);
RunResult Wait(const Started& started, int limitSeconds = 0);

// Runs `argv` in `cwd` with exactly the environment `env`, no standard input.
RunResult Run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const std::string& cwd);

}  // namespace testing_support
