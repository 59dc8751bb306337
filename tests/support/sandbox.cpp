#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

Sandbox::Sandbox(const std::string& base) {
  const fs::path where = base.empty() ? fs::temp_directory_path() : fs::path(base);
  std::string pattern = (where / "vordex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave directories without permissions behind.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root_, ec);
}

std::string Sandbox::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void Sandbox::Write(const std::string& relative, const std::string& content) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Sandbox::Read(const std::string& relative) const {
  return ReadFile(Path(relative));
}

bool Sandbox::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(Path(relative), ec));
}

void Sandbox::MakeDir(const std::string& relative) const {
  fs::create_directories(Path(relative));
}

void Sandbox::Symlink(const std::string& target, const std::string& relative) const {
  fs::create_symlink(target, Path(relative));
}

void Sandbox::MakeSocket(const std::string& relative) const {
  const std::string path = Path(relative);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);
  if (rc != 0) throw std::runtime_error("cannot bind " + path);
}

std::vector<std::string> Sandbox::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Path(relative), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string MemoryBase(unsigned long long room) {
  const char* const kShm = "/dev/shm";
  struct stat st;
  struct statvfs fs;
  if (stat(kShm, &st) != 0 || !S_ISDIR(st.st_mode) || access(kShm, W_OK) != 0 ||
      statvfs(kShm, &fs) != 0 ||
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < room) {
    return "";
  }
  return kShm;
}

bool OnDifferentFileSystems(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev != sb.st_dev;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {

std::string Slurp(int fd) {
  std::string data;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, size_t(got));
  return data;
}

}  // namespace

Started Start(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const std::string& cwd) {
  // Output goes to files, so a chatty child never blocks on a full pipe.
  char outName[] = "/tmp/vordex-run-out-XXXXXX";
  char errName[] = "/tmp/vordex-run-err-XXXXXX";
  Started started;
  started.outFd = mkstemp(outName);
  started.errFd = mkstemp(errName);
  unlink(outName);
  unlink(errName);

  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = argv;
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);

  started.pid = fork();
  if (started.pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(started.outFd, 1);
    dup2(started.errFd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return started;
}

RunResult Wait(const Started& started, int limitSeconds) {
  RunResult result;
  int status = 0;
  struct rusage usage = {};
  if (limitSeconds > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (wait4(started.pid, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.timedOut = true;
        kill(started.pid, SIGKILL);
        wait4(started.pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    wait4(started.pid, &status, 0, &usage);
  }
  result.maxRssKiB = usage.ru_maxrss;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(started.outFd, 0, SEEK_SET);
  lseek(started.errFd, 0, SEEK_SET);
  result.out = Slurp(started.outFd);
  result.err = Slurp(started.errFd);
  close(started.outFd);
  close(started.errFd);
  return result;
}

RunResult Run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const std::string& cwd) {
  return Wait(Start(argv, env, cwd));
}

}  // namespace testing_support
