// One directory listing by DosFindFirst/DosFindNext, ended by DosFindClose
// when the owner goes away, on every path out of the code that listed.
#pragma once

#include <string>

#include "platform/os2.h"

class FileListing {
 public:
  FileListing() = default;
  FileListing(const FileListing&) = delete;
  FileListing& operator=(const FileListing&) = delete;
  ~FileListing() {
    if (open_) DosFindClose(handle_);
  }

  // Starts listing `pattern` with attribute filter `filter`; the first
  // entry's name and attributes are there on success.
  APIRET First(const std::string& pattern, ULONG filter) {
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern.c_str(), &handle_, filter, &entry_,
                             sizeof entry_, &count, FIL_STANDARD);
    open_ = rc == NO_ERROR;
    return rc;
  }
  APIRET Next() {
    ULONG count = 1;
    return DosFindNext(handle_, &entry_, sizeof entry_, &count);
  }
  const char* name() const { return entry_.achName; }
  ULONG attributes() const { return entry_.attrFile; }

 private:
  HDIR handle_ = HDIR_CREATE;
  bool open_ = false;
  FILEFINDBUF3 entry_ = {};
};
