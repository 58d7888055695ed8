# Cross build of the 32-bit Windows programs: the release build, the one players get.
# Its tests run under Wine too, where the kernel runs 32-bit code (scripts/ia32.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GYRELOT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
