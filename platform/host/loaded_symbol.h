// A function taken from a library loaded with dlopen, through the host call
// table, under its own type.
#pragma once

#include "platform/host/host_calls.h"

namespace host {

// Sets `function` to the symbol `name` of `library`; false when it has none.
template <typename Function>
bool TakeSymbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(calls.dlsym(library, name));
  return function != nullptr;
}

}  // namespace host
