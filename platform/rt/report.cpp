#include "platform/report.h"

#include <cstdio>

#include "platform/host/resolve.h"

namespace rt {
namespace {

bool reporting = false;
bool dryRun = false;

}  // namespace

void SetReporting(bool on) { reporting = on; }
bool Reporting() { return reporting; }

void Report(std::string_view text) {
  if (!reporting) return;
  std::string line = "vordex-setup: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void SetDryRun(bool on) { dryRun = on; }
bool DryRun() { return dryRun; }

std::string Describe(std::error_code ec) {
  if (ec == std::errc::text_file_busy) return "held open for writing by another program";
  if (ec == std::errc::operation_not_permitted) {
    return "refused: the path leads into another user's files";
  }
  if (ec == std::errc::invalid_argument) return "not a regular file";
  return ec.message();
}

std::string HostPathOf(std::string_view path) {
  host::ErrorOr<host::Resolved> found = host::Resolve(path, host::Follow::NotLast);
  if (!found) return std::string(path);
  std::string host = found->host();
  return host.empty() ? std::string(path) : host;
}

}  // namespace rt
