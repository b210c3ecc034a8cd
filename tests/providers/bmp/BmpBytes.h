// Writing the little-endian fields of BMP files made byte by byte in the BMP tests.
#pragma once

#include <cstdint>
#include <string>

namespace gp::test {

// Appends the low `bytes` bytes of value, least significant first.
inline void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace gp::test
