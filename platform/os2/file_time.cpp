#include "platform/os2/file_time.h"

#include <cstdint>

namespace os2 {
namespace {

// `year` in full, `month` and `day` from 1.
Stamp Pack(long long year, unsigned month, unsigned day, unsigned hour,
           unsigned minute, unsigned second) {
  Stamp stamp;
  year -= 1980;
  if (year < 0) {
    stamp.date.value = (1 << 5) | 1;  // 1 January 1980, the earliest there is
  } else {
    stamp.date.value = std::uint16_t((year > 127 ? 127 : year) << 9 | month << 5 | day);
  }
  stamp.time.value = std::uint16_t(hour << 11 | minute << 5 | second / 2);
  return stamp;
}

// The local time's offset from UTC at `when`, asked of the C library once
// for each quarter of an hour and taken for the whole quarter when it is the
// same at both its ends, so that a listing does not ask it for each of an
// entry's three times. False when the offset changes within the quarter:
// the caller then asks the C library for that time itself.
bool OffsetAt(time_t when, long& offset) {
  constexpr time_t kQuarter = 900;
  static time_t cachedStart = 1;  // no quarter starts there
  static bool cachedValid = false;
  static long cachedOffset = 0;
  const time_t start = when - ((when % kQuarter) + kQuarter) % kQuarter;
  if (start != cachedStart) {
    struct tm first, last;
    const time_t end = start + kQuarter - 1;
    cachedStart = start;
    cachedValid = localtime_r(&start, &first) != nullptr &&
                  localtime_r(&end, &last) != nullptr && first.tm_gmtoff == last.tm_gmtoff;
    cachedOffset = first.tm_gmtoff;
  }
  offset = cachedOffset;
  return cachedValid;
}

}  // namespace

Stamp StampOf(time_t when) {
  long offset = 0;
  if (!OffsetAt(when, offset)) {
    struct tm t;
    if (localtime_r(&when, &t) == nullptr) return Stamp();
    return Pack(t.tm_year + 1900LL, unsigned(t.tm_mon + 1), unsigned(t.tm_mday),
                unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
  }
  const long long local = (long long)when + offset;
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // The civil date of a day number since 1970 (Howard Hinnant's algorithm).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = unsigned(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  const long long year = (long long)yearOfEra + era * 400 + (month <= 2);
  return Pack(year, month, day, unsigned(seconds / 3600), unsigned(seconds / 60 % 60),
              unsigned(seconds % 60));
}

}  // namespace os2
