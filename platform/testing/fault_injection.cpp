#include "platform/testing/fault_injection.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>

namespace host::faults {
namespace {

struct Rule {
  bool everyOfKind = false;
  long nth = -1;
  Call kind = Call::kOpen;
  long from = 0;
  // Calls of the kind left alone before the rule applies, counted within
  // the kind; -1 when `from` counts every call instead.
  long spared = -1;
  long times = -1;
  int error = 0;
};

struct Hook {
  Call kind;
  std::function<void(long)> run;
};

// Function pointers carry no context, so the injector's state is global; the
// constructor refuses a second injector.
struct State {
  bool active = false;
  Calls saved{};
  std::vector<Rule> rules;
  std::vector<Hook> hooks;
  std::map<Call, long> ofKind;
  std::vector<Call> log;
  std::vector<std::string> report;
  std::vector<long> failedCalls;
  std::vector<Injector::Flush> flushes;
};
State state;

bool Hits(const Rule& rule, Call kind, long index, long nthOfKind) {
  if (!rule.everyOfKind) return rule.nth == index;
  const long count = rule.spared < 0 ? index : nthOfKind;
  const long first = rule.spared < 0 ? rule.from : rule.spared;
  return rule.kind == kind && count >= first && rule.times != 0;
}

struct Decision {
  long index;
  int error;
};

// Runs the hooks for the next call, of `kind`, and decides the errno it
// fails with (0 for none).
Decision Decide(Call kind) {
  const long index = static_cast<long>(state.log.size());
  const long nthOfKind = state.ofKind[kind]++;
  state.log.push_back(kind);
  for (const Hook& hook : state.hooks) {
    if (hook.kind == kind) hook.run(nthOfKind);
  }
  for (Rule& rule : state.rules) {
    if (!Hits(rule, kind, index, nthOfKind)) continue;
    if (rule.times > 0) --rule.times;
    state.failedCalls.push_back(index);
    state.report.push_back("call " + std::to_string(index) + " (" +
                           CallName(kind) + "): " + strerrorname_np(rule.error));
    return {index, rule.error};
  }
  return {index, 0};
}

void RecordFlush(long index, int fd) {
  struct stat st;
  if (state.saved.fstat(fd, &st) == 0) {
    state.flushes.push_back({index, st.st_dev, st.st_ino});
  }
}

template <typename Result>
Result FailureValue() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

// The counting entry of one member of the table.
template <typename Entry>
struct Counted;

template <typename Result, typename... Args>
struct Counted<Result (*)(Args...)> {
  template <Result (*Calls::*Member)(Args...), Call kKind>
  static Result Entry(Args... args) {
    const Decision decision = Decide(kKind);
    if (decision.error == 0) {
      const Result result = (state.saved.*Member)(args...);
      if constexpr (kKind == Call::kFsync) {
        const int error = errno;
        if (result == 0) RecordFlush(decision.index, args...);
        errno = error;
      }
      return result;
    }
    if constexpr (kKind == Call::kClose) {
      (state.saved.*Member)(args...);
    }
    errno = decision.error;
    return FailureValue<Result>();
  }
};

const Calls kCountedCalls = {
#define VORDEX_HOST_CALL_COUNTED(name, kind, result, params) \
  .name = Counted<decltype(Calls::name)>::Entry<&Calls::name, Call::k##kind>,
    VORDEX_HOST_CALLS(VORDEX_HOST_CALL_COUNTED)
#undef VORDEX_HOST_CALL_COUNTED
};

}  // namespace

const char* CallName(Call kind) {
  switch (kind) {
#define VORDEX_HOST_CALL_NAME(name, kind, result, params) \
  case Call::k##kind:                                      \
    return #name;
    VORDEX_HOST_CALLS(VORDEX_HOST_CALL_NAME)
#undef VORDEX_HOST_CALL_NAME
  }
  return "?";
}

Injector::Injector() {
  if (state.active) std::abort();
  state = State();
  state.active = true;
  state.saved = calls;
  calls = kCountedCalls;
}

Injector::~Injector() {
  calls = state.saved;
  state = State();
}

void Injector::FailNth(long n, int error) {
  Rule rule;
  rule.nth = n;
  rule.error = error;
  state.rules.push_back(rule);
}

void Injector::FailEvery(Call kind, int error, long from, long times) {
  Rule rule;
  rule.everyOfKind = true;
  rule.kind = kind;
  rule.from = from;
  rule.times = times;
  rule.error = error;
  state.rules.push_back(rule);
}

void Injector::FailEveryAfter(Call kind, long spared, int error) {
  Rule rule;
  rule.everyOfKind = true;
  rule.kind = kind;
  rule.spared = spared;
  rule.error = error;
  state.rules.push_back(rule);
}

void Injector::BeforeEach(Call kind, std::function<void(long)> run) {
  state.hooks.push_back({kind, std::move(run)});
}

void Injector::Clear() { state.rules.clear(); }

long Injector::count() const { return static_cast<long>(state.log.size()); }
const std::vector<Call>& Injector::log() const { return state.log; }
long Injector::injected() const { return long(state.failedCalls.size()); }
const std::vector<std::string>& Injector::report() const { return state.report; }
const std::vector<long>& Injector::failedCalls() const { return state.failedCalls; }
const std::vector<Injector::Flush>& Injector::flushes() const { return state.flushes; }

}  // namespace host::faults
