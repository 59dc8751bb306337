#include "templates/templates_cleanup.h"

#include <memory>

#include "platform/os2.h"
#include "platform/report.h"
#include "templates/file_listing.h"
#include "templates/probe_search.h"

namespace {

constexpr char kProbeClass[] = "WPDataFile";
constexpr char kProbeTitle[] = "QZ_-Quib.191";
constexpr char kTemplatesFolder[] = "<WP_TEMPS>";
constexpr char kUsualDirectory[] = "C:\\DESKTOP\\TEMPLATE\\";
constexpr char kPatternSuffix[] = "*.*";

// The probe object, destroyed with its data file on every path out of the
// cleanup once it was created.
class ProbeObject {
 public:
  explicit ProbeObject(HOBJECT handle) : handle_(handle) {}
  ProbeObject(const ProbeObject&) = delete;
  ProbeObject& operator=(const ProbeObject&) = delete;
  ~ProbeObject() {
    if (handle_ != 0) WinDestroyObject(handle_);
  }
  bool created() const { return handle_ != 0; }

 private:
  HOBJECT handle_;
};

// Where the text after the last backslash begins (the whole text without one).
size_t NameStart(const std::string& path) {
  const size_t backslash = path.rfind('\\');
  return backslash == std::string::npos ? 0 : backslash + 1;
}

// Tests the usual place at once; only when the file or its directory is
// missing there does the search of the drive run. A file that exists but
// cannot be opened (a directory of that name, a file another program is
// writing) ends the look-up without a search.
//
// The file found stays open in `probeFile` until the cleanup ends, so that
// its directory, and not whatever its path names later, is the one listed
// and cleaned.
//
// The search's helpers start before the usual place is tested: where it is
// missing (on some hosts always), the test waits on the file system while
// they read the drive's first directories; where it is there, they are
// stopped after a few reads.
bool LocateProbeFile(std::string& probePath, OpenFile& probeFile) {
  const std::unique_ptr<os2::DirectoryReadAhead> readAhead = StartProbeReadAhead(probePath);
  switch (probeFile.Open(probePath)) {
    case NO_ERROR:
      return true;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_OPEN_FAILED:
      return readAhead && FindProbeFile(probePath, probeFile, *readAhead);
    default:
      return false;
  }
}

// The settings file's name (what follows the last backslash of its path, or
// the whole path) cut at its first dot, followed by "*.*": VORDEX*.* for
// VORDEX.INI, which matches every name that begins with VORDEX in any case.
std::string DeletionPattern(std::string_view settingsPath) {
  const size_t backslash = settingsPath.rfind('\\');
  std::string_view name =
      backslash == std::string_view::npos ? settingsPath : settingsPath.substr(backslash + 1);
  name = name.substr(0, name.find('.'));
  return std::string(name) + kPatternSuffix;
}

// What stands in the way of deleting an entry with attributes `attributes`,
// or nullptr.
const char* WhyKept(ULONG attributes) {
  if (attributes & FILE_DIRECTORY) return "a directory";
  if (attributes & FILE_SYSTEM) {
    return "a system entry (a device, FIFO, socket or a link that points nowhere)";
  }
  if (attributes & FILE_HIDDEN) return "hidden";
  if (attributes & FILE_READONLY) return "read-only";
  return nullptr;
}

// Deletes every normal file matching `pattern` in the directory of
// `pathBuffer`, which names each file in turn. A read-only file is listed
// but refused by DosDelete, and stays. A dry run only tells what it would
// delete.
void DeleteMatchingFiles(std::string& pathBuffer, const std::string& pattern) {
  const size_t slot = NameStart(pathBuffer);
  pathBuffer.replace(slot, std::string::npos, pattern);
  FileListing listing;
  if (listing.First(pathBuffer, FILE_NORMAL) != NO_ERROR) return;
  do {
    pathBuffer.replace(slot, std::string::npos, listing.name());
    if (rt::DryRun()) {
      const char* why = WhyKept(listing.attributes());
      rt::Report(why ? "kept " + rt::HostPathOf(pathBuffer) + ": " + why
                     : "would delete " + rt::HostPathOf(pathBuffer));
      continue;
    }
    const std::string shown = rt::Reporting() ? rt::HostPathOf(pathBuffer) : "";
    const APIRET rc = DosDelete(pathBuffer.c_str());
    if (rc == NO_ERROR) {
      rt::Report("deleted " + shown);
    } else {
      const char* why = WhyKept(listing.attributes());
      rt::Report("kept " + shown + ": " + (why ? why : "it could not be deleted"));
    }
  } while (listing.Next() == NO_ERROR);
}

// Tells of the entries matching `pattern` beside the probe that a listing of
// normal files leaves out: directories, hidden and system entries.
void ReportEntriesLeftOut(std::string pathBuffer, const std::string& pattern) {
  const size_t slot = NameStart(pathBuffer);
  pathBuffer.replace(slot, std::string::npos, pattern);
  FileListing listing;
  if (listing.First(pathBuffer, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM) != NO_ERROR) {
    return;
  }
  do {
    const ULONG attributes = listing.attributes();
    if ((attributes & (FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM)) == 0) continue;
    pathBuffer.replace(slot, std::string::npos, listing.name());
    rt::Report("kept " + rt::HostPathOf(pathBuffer) + ": " + WhyKept(attributes));
  } while (listing.Next() == NO_ERROR);
}

}  // namespace

void CleanTemplatesFolder(std::string_view settingsPath) {
  if (settingsPath.empty()) return;
  // The probe's path, then the path of each file to delete.
  std::string pathBuffer = std::string(kUsualDirectory) + kProbeTitle;
  ProbeObject probe(WinCreateObject(kProbeClass, kProbeTitle, "", kTemplatesFolder,
                                    CO_REPLACEIFEXISTS));
  if (!probe.created()) return;
  OpenFile probeFile;
  if (!LocateProbeFile(pathBuffer, probeFile)) {
    rt::Report("the probe's file " + std::string(kProbeTitle) +
               " was not found: nothing deleted");
    return;
  }
  rt::Report("the probe's file is " + rt::HostPathOf(pathBuffer));
  const std::string pattern = DeletionPattern(settingsPath);
  if (rt::Reporting()) ReportEntriesLeftOut(pathBuffer, pattern);
  DeleteMatchingFiles(pathBuffer, pattern);
}
