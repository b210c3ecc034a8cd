#include "providers/radiance/RadianceHeader.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "providers/core/Limits.h"

namespace gp {
namespace {

// Radiance's programs write headers of a few hundred bytes (the command lines that made them);
// a header longer than this is not a picture's.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

bool ReadLine(FdReader& reader, std::size_t& budget, std::string& line) {
  line.clear();
  for (char c; budget > 0; --budget) {
    if (reader.Read(&c, 1) != 1) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The resolution line: "-Y 480 +X 640" for the usual top-down rows, or another of the eight
// orders; false when it is none of them.
bool ReadResolution(const std::string& line, RadianceHeader& header) {
  std::istringstream words(line);
  std::string first, second;
  long firstCount = 0, secondCount = 0;
  if (!(words >> first >> firstCount >> second >> secondCount)) return false;
  if (first.size() != 2 || second.size() != 2 || (first[0] != '-' && first[0] != '+') ||
      (second[0] != '-' && second[0] != '+') || first[1] == second[1] || (first[1] != 'X' && first[1] != 'Y') ||
      (second[1] != 'X' && second[1] != 'Y'))
    return false;
  if (firstCount <= 0 || secondCount <= 0 || firstCount > static_cast<long>(kMaxRasterSide) ||
      secondCount > static_cast<long>(kMaxRasterSide) ||
      !WithinRasterLimits(static_cast<std::uint64_t>(firstCount), static_cast<std::uint64_t>(secondCount)))
    return false;
  header.scanlines = static_cast<int>(firstCount);
  header.scanlineLength = static_cast<int>(secondCount);
  const bool down = (first[1] == 'Y' ? first[0] : second[0]) == '-';   // rows (or columns) run top to bottom
  const bool right = (first[1] == 'X' ? first[0] : second[0]) == '+';  // and left to right
  if (first[1] == 'Y') {
    header.orientation = down ? (right ? Orientation::kNormal : Orientation::kMirrorHorizontal)
                              : (right ? Orientation::kMirrorVertical : Orientation::kRotate180);
  } else {  // scanlines are columns
    header.orientation = right ? (down ? Orientation::kTranspose : Orientation::kRotate270)
                               : (down ? Orientation::kRotate90 : Orientation::kTransverse);
  }
  return true;
}

}  // namespace

bool ReadRadianceHeader(FdReader& reader, RadianceHeader& header, std::string& why) {
  header = {};
  std::size_t budget = kMaxHeaderBytes;
  std::string line;
  if (!ReadLine(reader, budget, line) || !StartsWith(line, "#?")) return why = "no Radiance signature", false;
  for (;;) {
    if (!ReadLine(reader, budget, line)) return why = "the header does not end", false;
    if (line.empty()) break;
    if (StartsWith(line, "FORMAT=")) {
      const std::string format = line.substr(7);
      if (StartsWith(format, "32-bit_rle_xyze")) {
        header.xyz = true;
      } else if (!StartsWith(format, "32-bit_rle_rgbe")) {
        return why = "an unknown pixel format: " + format, false;
      }
    } else if (StartsWith(line, "EXPOSURE=")) {
      const double exposure = std::strtod(line.c_str() + 9, nullptr);
      if (!std::isfinite(exposure) || exposure <= 0) return why = "an exposure that is not a positive number", false;
      header.exposure *= exposure;
    }
  }
  if (!ReadLine(reader, budget, line) || !ReadResolution(line, header)) return why = "no valid resolution line", false;
  return true;
}

}  // namespace gp
