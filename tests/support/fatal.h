// The message of the fatal error a piece of code throws, for tests that
// check it word for word.
#pragma once

#include <string>

#include "platform/disk.h"

// The message of the FatalError that f throws; "no error" when it throws
// none.
template <typename F>
std::string FatalMessage(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "no error";
}
