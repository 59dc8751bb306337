#include "platform/host/directory_hold.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/names.h"

namespace host {
namespace {

// The directories that handles hold, each under its key with the number of
// holds; a slot whose holds are gone is free for the next, and keeps its
// key's storage. Few are held at once (a listing per level of a walk, an
// open file), so a search by key is a short scan.
struct Holding {
  std::string key;
  HeldDir dir;
  int holds = 0;
};

// Initialised as a constant, before anything runs, and so destroyed after
// every handle that may still release a hold at exit.
constinit std::vector<Holding> holdings;

// The path text, as a caller wrote it, of the directory held last with a
// text (a listing's subdirectory), and its slot.
struct HeldText {
  std::string text;  // ends in a separator
  int slot = -1;
};
HeldText& LatestText() {
  // A function's static: not every compiler can initialise a std::string as
  // a constant.
  static HeldText latest;
  return latest;
}

// The slot that holds `key`, or -1.
int FindHeld(std::string_view key) {
  for (size_t i = 0; i < holdings.size(); ++i) {
    if (holdings[i].holds > 0 && holdings[i].key == key) return int(i);
  }
  return -1;
}

// True when `text` holds a separator or a NUL, so it is no single name.
bool HoldsSeparatorOrNul(std::string_view text) {
  for (const char c : text) {
    if (os2::IsSeparator(c) || c == '\0') return true;
  }
  return false;
}

// Whether drive `letter` maps to `root` now, as Split would find it.
bool DriveMapsTo(char letter, std::string_view root) {
  const char* value = DriveRootText(letter);
  return value != nullptr && root == value;
}

// True when a handle holds a directory below the one held as `key`: a path
// into it then means that one, which the common way finds.
bool HoldsBelow(std::string_view key) {
  for (const Holding& other : holdings) {
    if (other.holds > 0 && other.key.size() > key.size() &&
        other.key.compare(0, key.size(), key) == 0 && other.key[key.size()] == '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace

DirectoryHold::DirectoryHold(std::string_view key, HeldDir dir) {
  if (key.empty()) return;
  int slot = FindHeld(key);
  if (slot < 0) {
    if (!dir.fd.valid()) return;
    const auto free = std::find_if(holdings.begin(), holdings.end(),
                                   [](const Holding& holding) { return holding.holds == 0; });
    slot = int(free - holdings.begin());
    if (free == holdings.end()) holdings.emplace_back();
    Holding& holding = holdings[size_t(slot)];
    holding.key.assign(key);
    holding.dir = std::move(dir);
  }
  ++holdings[size_t(slot)].holds;
  slot_ = slot;
}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

DirectoryHold& DirectoryHold::operator=(DirectoryHold&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

DirectoryHold::~DirectoryHold() { Release(); }

void DirectoryHold::Release() {
  if (slot_ < 0) return;
  const int slot = std::exchange(slot_, -1);
  Holding& holding = holdings[size_t(slot)];
  if (--holding.holds > 0) return;
  holding.dir = HeldDir();
  if (LatestText().slot == slot) LatestText().slot = -1;
}

void DirectoryHold::SetText(std::string_view dirText, std::string_view name) {
  HeldText& latest = LatestText();
  latest.slot = -1;
  // Only a name that the text's own taking apart would keep as it is.
  if (slot_ < 0 || dirText.empty() || !os2::IsSeparator(dirText.back()) || name.empty() ||
      name == "." || name == ".." || HoldsSeparatorOrNul(name)) {
    return;
  }
  latest.text.assign(dirText);
  latest.text += name;
  latest.text += '\\';
  latest.slot = slot_;
}

std::optional<HeldStart> DeepestHeld(const PathKeys& keys, size_t components) {
  if (holdings.empty()) return std::nullopt;
  for (size_t count = components + 1; count-- > 0;) {
    const int slot = FindHeld(keys.Of(count));
    if (slot >= 0) return HeldStart{holdings[size_t(slot)].dir, count};
  }
  return std::nullopt;
}

std::optional<HeldByText> HeldFor(std::string_view path) {
  const HeldText& latest = LatestText();
  if (latest.slot < 0 || path.size() <= latest.text.size() ||
      path.compare(0, latest.text.size(), latest.text) != 0) {
    return std::nullopt;
  }
  const std::string_view rest = path.substr(latest.text.size());
  if (rest == "." || rest == ".." || HoldsSeparatorOrNul(rest)) return std::nullopt;
  const Holding& holding = holdings[size_t(latest.slot)];
  const std::string_view key = holding.key;
  const std::string_view root = key.substr(0, key.find('\0'));
  if (os2::IsDrivePath(path) && !DriveMapsTo(path[0], root)) return std::nullopt;
  if (HoldsBelow(key)) return std::nullopt;
  return HeldByText{holding.dir, key, rest};
}

}  // namespace host
