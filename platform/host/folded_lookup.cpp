#include "platform/host/folded_lookup.h"

#include <fcntl.h>

#include <optional>

#include "platform/host/open_entry.h"
#include "platform/names.h"

namespace host {
namespace {

// Opens `name` of `dir` as it is spelt on disk. Missing is not a failure.
ErrorOr<Entry> OpenEntry(const HeldDir& dir, const std::string& name) {
  Entry entry;
  entry.fd = OpenPathAt(dir.fd.get(), name.c_str());
  if (!entry.fd.valid()) {
    if (IsMissing(errno)) return entry;
    return LastError();
  }
  if (calls.fstat(entry.fd.get(), &entry.st) != 0) return LastError();
  entry.found = true;
  entry.onDisk = name;
  return entry;
}

// What one read of a directory tells of a name: whether it is there as
// written, and the entry that equals it without regard to case, the first
// such in byte order ("" when there is none).
struct Match {
  bool exact = false;
  std::string folded;
};

// Adds what the getdents64 records `records[0..size)` tell of `name`.
void MatchRecords(const char* records, size_t size, std::string_view name, Match& match) {
  for (size_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(records + at);
    const std::string_view candidate = entry->d_name;
    if (candidate == name) match.exact = true;
    if (os2::EqualsFolded(candidate, name) &&
        (match.folded.empty() || candidate < match.folded)) {
      match.folded = candidate;
    }
    at += entry->d_reclen;
  }
}

// Reads the directory open as `listing` from where its offset stands, straight
// into a buffer, without a DIR; what it read goes to `keep` as well, when
// given, and a read that fails leaves there what came before it.
ErrorOr<Match> MatchIn(int listing, std::string_view name, KeptEntries* keep = nullptr) {
  alignas(struct dirent64) char buffer[32 * 1024];
  Match match;
  for (;;) {
    const ssize_t got =
        RetryOnIntr([&] { return calls.getdents64(listing, buffer, sizeof buffer); });
    if (got == 0) return match;
    // A read that fails may have missed the entry that sorts first.
    if (got < 0) {
      const std::error_code error = LastError();
      if (keep != nullptr) keep->error = error;
      return error;
    }
    if (keep != nullptr) keep->records.insert(keep->records.end(), buffer, buffer + got);
    MatchRecords(buffer, size_t(got), name, match);
  }
}

// The entry of `dir` that equals `name` without regard to case, the first
// such in byte order; "" when there is none. A directory we may search but
// not read hides only those names: the exact one is looked up before.
ErrorOr<std::string> FoldedName(const HeldDir& dir, std::string_view name) {
  if (name == ".." || name == ".") return std::string();
  ErrorOr<Fd> listing = OpenForListing(dir);
  if (!listing) {
    const int error = listing.error().value();
    if (error == EACCES || IsMissing(error)) return std::string();
    return listing.error();
  }
  ErrorOr<Match> match = MatchIn(listing->get(), name);
  if (!match) return match.error();
  return std::move(match->folded);
}

// Looks `name` up by what a read of `dir` tells, when `dir` holds one or can
// make one: a directory that its listing opened and nobody has read yet is
// read now, and that one read tells whether the name is there in any case; a
// directory read before it was held (ahead of the walk) is matched against
// that read. A name that is not there is most often followed by a listing of
// the directory (the probe search's next step), which takes the read rather
// than read it again; a failed read is kept with its error, as a listing
// that broke off there. Empty when `dir` holds no read.
std::optional<ErrorOr<Entry>> LookUpInRead(const HeldDir& dir, const std::string& name) {
  std::optional<KeptEntries> kept = dir.fd.TakeKept();
  ErrorOr<Match> match = Match();
  if (kept) {
    if (kept->error) match = kept->error;
    else MatchRecords(kept->records.data(), kept->records.size(), name, *match);
  } else if (const int unread = dir.fd.TakeUnread(); unread >= 0) {
    kept.emplace();
    match = MatchIn(unread, name, &*kept);
  } else {
    return std::nullopt;
  }
  if (!match || (!match->exact && match->folded.empty())) dir.fd.Keep(std::move(*kept));
  if (!match) return ErrorOr<Entry>(match.error());
  if (match->exact) return OpenEntry(dir, name);
  if (match->folded.empty()) return ErrorOr<Entry>(Entry());
  return OpenEntry(dir, match->folded);
}

}  // namespace

ErrorOr<Entry> LookUp(const HeldDir& dir, const std::string& name, Names names) {
  if (names == Names::Folded && name != "." && name != "..") {
    if (std::optional<ErrorOr<Entry>> read = LookUpInRead(dir, name)) return std::move(*read);
  }
  ErrorOr<Entry> exact = OpenEntry(dir, name);
  if (!exact || exact->found || names == Names::Exact) return exact;
  ErrorOr<std::string> match = FoldedName(dir, name);
  if (!match) return match.error();
  if (match->empty()) return Entry();
  return OpenEntry(dir, *match);
}

ErrorOr<std::string> FindEntryIn(const HeldDir& dir, std::string_view name) {
  const std::string asWritten(name);
  struct stat st;
  if (calls.fstatat(dir.fd.get(), asWritten.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return asWritten;
  }
  if (!IsMissing(errno)) return LastError();
  return FoldedName(dir, name);
}

}  // namespace host
