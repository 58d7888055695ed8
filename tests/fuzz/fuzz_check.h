// What every fuzz target reports a broken promise with: the target's own message on
// stderr, then an abort, which libFuzzer keeps as a finding with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFinding(const char* target, const char* what) {
  std::fprintf(stderr, "%s_fuzz: %s\n", target, what);
  std::abort();
}
