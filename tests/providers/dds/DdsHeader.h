// A DDS file's headers for the DDS tests: the main header, its pixel format (fourCc "DX10" adds
// the extended header naming the DXGI format dxgi, a 2D texture of one surface).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/FieldBytes.h"

namespace gp::test {

inline std::string DdsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t flags, const std::string& fourCc,
                             std::uint32_t bits = 0, std::array<std::uint32_t, 4> masks = {}, std::uint32_t dxgi = 0) {
  std::string out = "DDS ";
  Put(out, 124, 4);
  Put(out, 0x1007, 4);
  Put(out, height, 4);
  Put(out, width, 4);
  out.append(12, '\0');
  out.resize(76, '\0');
  Put(out, 32, 4);
  Put(out, flags, 4);
  out += fourCc.empty() ? std::string(4, '\0') : fourCc;
  Put(out, bits, 4);
  for (const std::uint32_t m : masks) Put(out, m, 4);
  Put(out, 0x1000, 4);
  out.resize(128, '\0');
  if (fourCc == "DX10") {
    Put(out, dxgi, 4);
    Put(out, 3, 4);
    Put(out, 0, 4);
    Put(out, 1, 4);
    Put(out, 0, 4);
  }
  return out;
}

}  // namespace gp::test
