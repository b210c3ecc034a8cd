// The sections of a Photoshop file a thumbnail needs: the header, the palette, the resources
// (ICC profile, thumbnail, transparency index, whether the composite is real) and where the
// merged composite's channels are. Every length is checked against the file before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gp {

enum class PsdMode : int {
  kBitmap = 0,
  kGrey = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9
};

struct PsdLayout {
  bool large = false;  // PSB: 64-bit lengths, sides up to 300,000
  int channels = 0;
  std::uint32_t width = 0, height = 0;
  int depth = 0;  // 1, 8, 16 or 32
  PsdMode mode = PsdMode::kRgb;
  std::vector<std::uint8_t> palette;  // 768 bytes for indexed: all reds, greens, blues
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> thumbnailJpeg;  // resource 1036
  int thumbnailWidth = 0, thumbnailHeight = 0;
  int transparentIndex = -1;        // resource 1047
  bool compositeIsReal = true;      // resource 1057's hasRealMergedData
  bool namesAlphaChannels = false;  // resources 1006 or 1045: extra channels are saved selections
  bool layersNegative = false;      // a negative layer count: the first extra channel is the merged alpha
  std::uint64_t imageData = 0;      // offset of the composite's compression field; 0 when absent
};

// Reads the sections; nullopt with the reason in failure when the file is not one we can read.
std::optional<PsdLayout> ReadPsdLayout(int fd, std::uint64_t fileSize, std::string& failure);

}  // namespace gp
