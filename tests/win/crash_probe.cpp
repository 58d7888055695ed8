// Writes through a null pointer and so ends with an unhandled page fault: the tests
// use it to prove that a crashing test program ends at once with a report, instead
// of waiting behind a crash dialog until its time-out. The address is read at run
// time and the store is volatile, so the compiler cannot drop it.
#include <cstdint>

int main() {
  volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;
  return 0;
}
