// Failing the host calls of this layer on purpose, for tests: the Nth call,
// or every call of one kind, returns a chosen errno. The injector swaps the
// entries of host::calls for counting ones while it lives and puts the table
// back when it goes. Only tests link it; the program keeps the plain table.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"

namespace host::faults {

// One kind per entry of host::Calls, named after it (kOpen for open, ...).
enum class Call {
#define VORDEX_HOST_CALL_KIND(name, kind, result, params) k##kind,
  VORDEX_HOST_CALLS(VORDEX_HOST_CALL_KIND)
#undef VORDEX_HOST_CALL_KIND
};

const char* CallName(Call kind);

// A failed call returns what the host returns on failure (-1, or a null
// pointer) with errno set. close still releases the descriptor, as the host
// does when it reports an error.
class Injector {
 public:
  // Counts from zero. Only one injector may live at a time.
  Injector();
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Call number `n` (counting every host call from zero) fails with `error`.
  void FailNth(long n, int error);
  // Every call of `kind` from call number `from` on fails with `error`, at
  // most `times` of them when that is not negative (an EINTR that never ends
  // would keep a retrying caller busy forever).
  void FailEvery(Call kind, int error, long from = 0, long times = -1);
  // Every call of `kind` after the first `spared` calls of that kind fails
  // with `error`: the second read of a file and every one after it, where
  // the calls of other kinds between them may change.
  void FailEveryAfter(Call kind, long spared, int error);
  // Before each call of `kind`, `run` runs with the number of that call
  // among those of its kind (from zero): another process acting on the
  // files between two calls. It acts as that process does, with the
  // system's own calls (truncate, rename), not through this layer. The
  // injector counts in one thread: use it where no helper thread makes
  // calls.
  void BeforeEach(Call kind, std::function<void(long nthOfKind)> run);
  // No more failures; the count goes on.
  void Clear();

  // Host calls made so far, and their kinds in order.
  long count() const;
  const std::vector<Call>& log() const;
  // Failures injected so far.
  long injected() const;
  // "call 17 (rename): EIO" for each injected failure, in order.
  const std::vector<std::string>& report() const;
  // The numbers of the calls that failed, in order.
  const std::vector<long>& failedCalls() const;

  // A flush the host made: an fsync that succeeded (one of a descriptor
  // that cannot flush, opened O_PATH, fails and makes nothing durable), as
  // its number among all calls and the file it flushed.
  struct Flush {
    long call;
    dev_t device;
    ino_t inode;
  };
  // The flushes made so far, in order.
  const std::vector<Flush>& flushes() const;
};

}  // namespace host::faults
