// The words of a system error code, for the programs' logs and boxes.
#pragma once

#include <windows.h>

#include <string>

namespace winapp {

// The system's message for `code` as GBK text, without its trailing line break and
// full stop; "错误 <code>" when the system has none.
std::string SystemErrorText(DWORD code);

}  // namespace winapp
