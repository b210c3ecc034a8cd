// Writing the fields of files made byte by byte in the tests.
#pragma once

#include <cstdint>
#include <string>

namespace gp::test {

// Appends the low `bytes` bytes of value, least significant first.
inline void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The same, most significant first.
inline void PutBe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace gp::test
