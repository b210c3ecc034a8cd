// The command line of glimmerpane-thumb:
//   glimmerpane-thumb [--width N] [--height N] [--no-transparency] [--] INPUT OUTPUT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gp::thumb {

struct Request {
  std::string input;
  std::string output;
  int width = 256;
  int height = 256;
  bool transparency = true;
};

struct Parsed {
  std::optional<Request> request;  // set when the words make a request
  std::string error;               // otherwise what is wrong, for standard error
  bool help = false;               // --help was asked
};

// Width and height go through the platform's text-to-integer conversion, so a bad number is
// refused with its conversion message.
Parsed ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace gp::thumb
