/*
 * Starts libgcrypt exactly once per process, whichever thread or caller asks first.
 */
#include "uGcryptStart.h"

#include <gcrypt.h>

#include <mutex>

void StartGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The version check must come before any other libgcrypt call.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}
