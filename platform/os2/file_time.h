// Host times as the dates and times of an OS/2 directory entry: local time,
// two-second steps, years from 1980 to 2107.
#pragma once

#include <time.h>

#include "platform/os2.h"

namespace os2 {

// A time as an OS/2 date and time. Returned by value: the fields of the
// packed FILEFINDBUF3 may lie at any address, so no reference may bind them.
struct Stamp {
  FDATE date = {0};
  FTIME time = {0};
};

// The local date and time of `when`; a time before 1980 is the earliest
// there is, one after 2107 keeps its year at 2107.
Stamp StampOf(time_t when);

// The entries of a directory mostly share their times: each of an entry's
// three times is answered from the same time of the entry before, when it
// is that, without working it out again.
class StampCache {
 public:
  Stamp Of(time_t when) {
    if (!valid_ || when != when_) {
      stamp_ = StampOf(when);
      when_ = when;
      valid_ = true;
    }
    return stamp_;
  }

 private:
  bool valid_ = false;
  time_t when_ = 0;
  Stamp stamp_;
};

}  // namespace os2
