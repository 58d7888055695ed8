// A colour of the skin's description or a picture's pixel (0xRRGGBB, any alpha above
// it ignored) as GDI takes it: the one conversion the toolkit uses.
#pragma once

#include <windows.h>

#include <cstdint>

namespace skin {

inline COLORREF GdiColour(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace skin
