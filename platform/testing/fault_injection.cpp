#include "platform/testing/fault_injection.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace host::faults {
namespace {

struct Rule {
  bool everyOfKind = false;
  long nth = -1;
  Call kind = Call::kOpen;
  long from = 0;
  long times = -1;
  int error = 0;
};

// Function pointers carry no context, so the injector's state is global; the
// constructor refuses a second injector.
struct State {
  bool active = false;
  Calls saved{};
  std::vector<Rule> rules;
  std::vector<Call> log;
  std::vector<std::string> report;
  std::vector<long> failedCalls;
};
State state;

// The errno call number `index` of `kind` fails with, or 0.
int Decide(Call kind) {
  const long index = static_cast<long>(state.log.size());
  state.log.push_back(kind);
  for (Rule& rule : state.rules) {
    const bool hit = rule.everyOfKind
                         ? rule.kind == kind && index >= rule.from &&
                               rule.times != 0
                         : rule.nth == index;
    if (!hit) continue;
    if (rule.times > 0) --rule.times;
    state.failedCalls.push_back(index);
    state.report.push_back("call " + std::to_string(index) + " (" +
                           CallName(kind) + "): " + strerrorname_np(rule.error));
    return rule.error;
  }
  return 0;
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
    const int error = Decide(kKind);
    if (error == 0) return (state.saved.*Member)(args...);
    if constexpr (kKind == Call::kClose) {
      (state.saved.*Member)(args...);
    }
    errno = error;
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

void Injector::Clear() { state.rules.clear(); }

long Injector::count() const { return static_cast<long>(state.log.size()); }
const std::vector<Call>& Injector::log() const { return state.log; }
long Injector::injected() const { return long(state.failedCalls.size()); }
const std::vector<std::string>& Injector::report() const { return state.report; }
const std::vector<long>& Injector::failedCalls() const { return state.failedCalls; }

}  // namespace host::faults
