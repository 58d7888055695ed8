// The one way the Windows code reports a failed Win32 call: Win32Error carries the
// code and the system's words for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win/system_error.h"

namespace {

TEST(Win32Error, CarriesTheCodeAndTheSystemsWords) {
  const winapp::Win32Error e("cannot open 说明.txt", ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(e.Code(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const std::string words = winapp::SystemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(words, "错误 2") << "the system has words for a missing file";
  EXPECT_EQ(std::string(e.what()), "cannot open 说明.txt: " + words + " (error 2)");
}

TEST(Win32Error, TakesTheLastErrorWhenNotGiven) {
  // A real failure: no file there.
  const HANDLE h = CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_EQ(h, INVALID_HANDLE_VALUE);
  const winapp::Win32Error e("opening");
  EXPECT_EQ(e.Code(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(std::string(e.what()).find("(error 3)"), std::string::npos) << e.what();
  // A code the system has no words for still says which it was.
  EXPECT_EQ(std::string(winapp::Win32Error("x", 0x2000FFFF).what()), "x: 错误 536936447 (error 536936447)");
}

}  // namespace
