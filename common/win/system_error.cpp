/*
 * Turns a Win32 error code into GBK text from the system's message table, and builds exceptions
 * that carry both the code and the text.
 */
#include "win/system_error.h"

#include <string_view>

#include "win/gbk_text.h"

namespace winapp {

std::string SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? gbk::FromWide(std::wstring_view(text, n)) : std::string();
  // The buffer was allocated by FORMAT_MESSAGE_ALLOCATE_BUFFER and is released with LocalFree.
  if (text) LocalFree(text);
  // Trims endings such as ".\r\n" so the words fit inside "<what>: <words> (error <code>)".
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "错误 " + std::to_string(code) : out;
}

Win32Error::Win32Error(const std::string& what, DWORD code)
    : std::runtime_error(what + ": " + SystemErrorText(code) + " (error " + std::to_string(code) + ")"),
      code_(code) {}

}  // namespace winapp
