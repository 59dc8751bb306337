// The runtime's whole-file calls: temporary names, remove, and the atomic
// replacement of a file by a finished new one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/cleanup.h"
#include "platform/fd.h"
#include "platform/path_map.h"
#include "platform/runtime.h"

namespace rt {
namespace {

constexpr size_t kMaxTempPath = 259;
constexpr unsigned kTempNames = 100000;

std::error_code Errc(std::errc e) { return std::make_error_code(e); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsExistingDirectory(std::string_view path) {
  host::MappedPath mapped = host::MapPath(path);
  struct stat st;
  return mapped.state == host::Lookup::Found &&
         host::calls.stat(mapped.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string BaseOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// The file that `hostPath` finally names: a symbolic link is replaced through,
// so the user's link stays a link.
std::string ResolveTarget(const std::string& hostPath, std::error_code& ec) {
  struct stat st;
  if (host::calls.lstat(hostPath.c_str(), &st) != 0) {
    ec = host::LastError();
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return hostPath;
  char* resolved = host::calls.realpath(hostPath.c_str(), nullptr);
  if (resolved == nullptr) {
    ec = host::LastError();
    return {};
  }
  std::string target = resolved;
  std::free(resolved);
  return target;
}

std::error_code SyncFile(const std::string& hostPath) {
  host::Fd fd(host::RetryOnIntr([&] {
    return host::calls.open(hostPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }));
  if (!fd.valid()) return host::LastError();
  if (host::RetryOnIntr([&] { return host::calls.fsync(fd.get()); }) != 0) {
    return host::LastError();
  }
  return fd.Close();
}

// Makes a rename in `dir` durable. The new content is already in place by
// then, so a failure here is not a failure of the replacement.
void SyncDirectory(const std::string& dir) {
  host::Fd fd(host::RetryOnIntr([&] {
    return host::calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (fd.valid()) host::RetryOnIntr([&] { return host::calls.fsync(fd.get()); });
}

std::error_code WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put =
        host::RetryOnIntr([&] { return host::calls.write(fd, data, size); });
    if (put < 0) return host::LastError();
    if (put == 0) return Errc(std::errc::no_space_on_device);
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

std::error_code CopyContent(const std::string& from, int to) {
  host::Fd source(host::RetryOnIntr([&] {
    return host::calls.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }));
  if (!source.valid()) return host::LastError();
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = host::RetryOnIntr([&] {
      return host::calls.read(source.get(), buffer.data(), buffer.size());
    });
    if (got < 0) return host::LastError();
    if (got == 0) return {};
    if (std::error_code ec = WriteAll(to, buffer.data(), size_t(got))) return ec;
  }
}

// A new file beside `target`, under a name no run takes for its own scratch
// file, created exclusively.
host::Fd CreateBeside(const std::string& target, std::string& name,
                      std::error_code& ec) {
  static unsigned counter = 0;
  const std::string prefix =
      host::JoinHost(DirectoryOf(target), "." + BaseOf(target));
  host::HoldSignals hold;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%lx.new", int(getpid()),
                  counter++, static_cast<unsigned long>(std::time(nullptr)));
    name = prefix + suffix;
    host::Fd fd(host::RetryOnIntr([&] {
      return host::calls.open(
          name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
          0666);
    }));
    if (fd.valid()) {
      host::TrackTemporary(name);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  ec = host::LastError();
  return {};
}

// Renames a temporary file of ours over `target`; from then on it is no
// longer ours to remove.
int PutInPlace(const std::string& temporary, const std::string& target) {
  host::HoldSignals hold;
  int rc = host::calls.rename(temporary.c_str(), target.c_str());
  if (rc == 0) host::ForgetTemporary(temporary);
  return rc;
}

// A temporary file that cannot be removed now stays tracked, to be tried
// again when the process ends.
void RemoveTemporary(const std::string& temporary) {
  host::HoldSignals hold;
  if (host::calls.unlink(temporary.c_str()) == 0) host::ForgetTemporary(temporary);
}

// Why a path that did not map to an existing file cannot be used.
std::error_code NotFound(const host::MappedPath& mapped) {
  if (mapped.state == host::Lookup::Failed) {
    return {mapped.error, std::generic_category()};
  }
  return Errc(std::errc::no_such_file_or_directory);
}

}  // namespace

bool TempName(std::string& name) {
  static unsigned sequence = 0;
  std::string dir;
  if (const char* tmp = std::getenv("TMP")) {
    std::string candidate = tmp;
    if (!candidate.empty() && !IsSeparator(candidate.back())) candidate += '\\';
    if (candidate.size() + 12 <= kMaxTempPath && IsExistingDirectory(tmp)) {
      dir = candidate;
    }
  }
  const unsigned process = static_cast<unsigned>(getpid()) % 4096;
  while (sequence < kTempNames) {
    char file[32];
    std::snprintf(file, sizeof file, "%03x%05u.CTN", process, sequence++);
    name = dir + file;
    if (host::MapPath(name).state != host::Lookup::Found) return true;
  }
  return false;
}

std::error_code Remove(std::string_view path) {
  host::MappedPath mapped = host::MapPath(path);
  if (mapped.state != host::Lookup::Found) return NotFound(mapped);
  host::HoldSignals hold;
  if (host::calls.unlink(mapped.host.c_str()) != 0) return host::LastError();
  host::ForgetTemporary(mapped.host);
  return {};
}

std::error_code ReplaceFile(std::string_view source, std::string_view target) {
  host::MappedPath from = host::MapPath(source);
  host::MappedPath to = host::MapPath(target);
  if (from.state != host::Lookup::Found) return NotFound(from);
  if (to.state != host::Lookup::Found) return NotFound(to);
  std::error_code ec;
  const std::string destination = ResolveTarget(to.host, ec);
  if (ec) return ec;
  const std::string dir = DirectoryOf(destination);

  struct stat sourceStat, dirStat;
  if (host::calls.stat(from.host.c_str(), &sourceStat) != 0 ||
      host::calls.stat(dir.c_str(), &dirStat) != 0) {
    return host::LastError();
  }
  if (sourceStat.st_dev == dirStat.st_dev) {
    if ((ec = SyncFile(from.host))) return ec;
    if (PutInPlace(from.host, destination) == 0) {
      SyncDirectory(dir);
      return {};
    }
    if (errno != EXDEV) return host::LastError();
  }

  // Another file system: a rename cannot carry the file over, so its content
  // goes into a new file beside the target first.
  std::string beside;
  host::Fd out = CreateBeside(destination, beside, ec);
  if (!out.valid()) return ec;
  ec = CopyContent(from.host, out.get());
  if (!ec && host::RetryOnIntr([&] { return host::calls.fsync(out.get()); }) != 0) {
    ec = host::LastError();
  }
  if (std::error_code closed = out.Close(); !ec) ec = closed;
  if (!ec && PutInPlace(beside, destination) != 0) ec = host::LastError();
  if (ec) {
    RemoveTemporary(beside);
    return ec;
  }
  SyncDirectory(dir);
  RemoveTemporary(from.host);
  return {};
}

}  // namespace rt
