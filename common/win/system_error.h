// The words of a system error code, for the programs' logs and boxes.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace winapp {

// The system's message for `code` as GBK text, without its trailing line break and
// full stop; "错误 <code>" when the system has none.
std::string SystemErrorText(DWORD code);

// A Win32 call that failed: what was being done, the code (GetLastError() unless
// given) and the system's words for it, "<what>: <words> (error <code>)".
class Win32Error : public std::runtime_error {
 public:
  explicit Win32Error(const std::string& what, DWORD code = GetLastError());
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

}  // namespace winapp
