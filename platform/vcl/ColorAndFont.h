// Colours and fonts as the component library writes them, without Qt.
#pragma once

#include <cstdint>
#include <string>

// A colour as the library writes it: 0x00BBGGRR, or a system colour with the top byte set.
using TColor = std::uint32_t;
constexpr TColor clBtnFace = 0xFF00000Fu;
constexpr TColor clWindowText = 0xFF000008u;

struct TFont {
  std::string Name = "Tahoma";
  int Size = 8;  // points at 96 dots per inch
};
