// The command line of glimmerpane-thumb:
//   glimmerpane-thumb [--width N] [--height N] [--size N] [--no-transparency] [--no-cache] [--] INPUT OUTPUT
//   glimmerpane-thumb --fill-cache [--flavour normal|large|x-large|xx-large]... [--] PATH...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/cache/CacheLocation.h"

namespace gp::thumb {

struct Request {
  std::string input;
  std::string output;
  int width = 256;
  int height = 256;
  bool transparency = true;
  bool useCache = true;
};

// Writing the cache entries of whole folders: by default normal (a file manager's icon view)
// and large (the window's default box), both from one render.
struct FillRequest {
  std::vector<thumbcache::Flavour> flavours = {thumbcache::Flavour::kNormal, thumbcache::Flavour::kLarge};
  std::vector<std::string> paths;
};

struct Parsed {
  std::optional<Request> request;   // set when the words make a request
  std::optional<FillRequest> fill;  // or a cache fill
  std::string error;                // otherwise what is wrong, for standard error
  bool help = false;                // --help was asked
  bool version = false;             // --version was asked
};

// Width, height and size go through the platform's text-to-integer conversion, so a bad number
// is refused with its conversion message.
Parsed ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace gp::thumb
