// The PNG writer's filters and compression levels, read back by an independent decoder (libspng).
#include "pngwriter/PngWriter.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

struct Pixels {
  int width;
  int height;
  bool alpha;
  std::vector<std::uint8_t> bytes;
  std::size_t Stride() const { return static_cast<std::size_t>(width) * (alpha ? 4 : 3); }
};

// Noise beside gradients, a flat band and faint noise (whose few values make the Paeth
// predictor's ties common), so that every filter predicts well somewhere and badly elsewhere,
// and wraps around 0 and 255 in its differences.
Pixels MakePicture(int width, int height, bool alpha, unsigned seed) {
  Pixels p{width, height, alpha, {}};
  p.bytes.resize(p.Stride() * height);
  std::mt19937 random(seed);
  const std::size_t channels = alpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p.bytes[y * p.Stride() + x * channels];
      for (std::size_t c = 0; c < channels; ++c) {
        switch (y % 4) {
          case 0: px[c] = static_cast<std::uint8_t>(random()); break;
          case 1: px[c] = static_cast<std::uint8_t>(x * 37 + y * 11 + c * 90); break;
          case 2: px[c] = static_cast<std::uint8_t>(250 - c); break;
          default: px[c] = static_cast<std::uint8_t>(random() % 3); break;
        }
      }
    }
  }
  return p;
}

test::RgbaImage EncodeAndReadBack(const Pixels& p, const PngEncoding& encoding, const std::string& name) {
  const std::vector<std::uint8_t> png = EncodePng(p.width, p.height, p.alpha, p.bytes.data(), p.Stride(), encoding);
  EXPECT_FALSE(png.empty());
  const auto path = test::ScratchDir() / (name + ".png");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return test::ReadPng(path);
}

void ExpectSamePixels(const Pixels& p, const test::RgbaImage& read) {
  ASSERT_EQ(read.width, p.width);
  ASSERT_EQ(read.height, p.height);
  const std::size_t channels = p.alpha ? 4 : 3;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* want = &p.bytes[y * p.Stride() + x * channels];
      const std::uint8_t* got = read.At(x, y);
      for (std::size_t c = 0; c < channels; ++c)
        ASSERT_EQ(got[c], want[c]) << "at " << x << "," << y << " channel " << c;
      if (!p.alpha) {
        ASSERT_EQ(got[3], 255);
      }
    }
  }
}

const char* FilterName(FilterChoice filter) {
  switch (filter) {
    case FilterChoice::kNone: return "none";
    case FilterChoice::kSub: return "sub";
    case FilterChoice::kUp: return "up";
    case FilterChoice::kAverage: return "average";
    case FilterChoice::kPaeth: return "paeth";
    case FilterChoice::kAdaptive: return "adaptive";
  }
  return "?";
}

// Every filter on its own and chosen per row, RGB and RGBA, one pixel wide (where the left
// neighbour never exists) and wider, at each level: the pixels come back exactly.
TEST(PngWriter, EveryFilterAndLevelReadsBackExactly) {
  const FilterChoice filters[] = {FilterChoice::kNone,    FilterChoice::kSub,   FilterChoice::kUp,
                                  FilterChoice::kAverage, FilterChoice::kPaeth, FilterChoice::kAdaptive};
  struct Shape {
    int width, height;
  };
  for (const Shape shape : {Shape{1, 9}, Shape{13, 12}}) {
    for (const bool alpha : {false, true}) {
      const Pixels picture = MakePicture(shape.width, shape.height, alpha, 7);
      for (const FilterChoice filter : filters) {
        for (int level = 0; level <= 3; ++level) {
          const std::string name = std::string(FilterName(filter)) + "-" + std::to_string(level) + "-" +
                                   std::to_string(shape.width) + (alpha ? "-rgba" : "-rgb");
          SCOPED_TRACE(name);
          ExpectSamePixels(picture, EncodeAndReadBack(picture, {filter, level}, name));
        }
      }
    }
  }
}

// Noise does not compress: the compressor falls back to stored blocks, which must fit the room
// made for them, at a size larger than one stored block holds.
TEST(PngWriter, IncompressibleThumbnailStillWrites) {
  const Pixels noise = [] {
    Pixels p{256, 256, true, std::vector<std::uint8_t>(256 * 256 * 4)};
    std::mt19937 random(3);
    for (std::uint8_t& b : p.bytes) b = static_cast<std::uint8_t>(random());
    return p;
  }();
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    ExpectSamePixels(noise, EncodeAndReadBack(noise, {FilterChoice::kSub, level}, "noise-" + std::to_string(level)));
  }
}

TEST(PngWriter, RefusesWhatItCannotEncode) {
  const Pixels p = MakePicture(4, 4, true, 1);
  EXPECT_TRUE(EncodePng(4, 4, true, p.bytes.data(), p.Stride(), {FilterChoice::kSub, 4}).empty());
  EXPECT_TRUE(EncodePng(4, 4, true, p.bytes.data(), p.Stride(), {FilterChoice::kSub, -1}).empty());
  EXPECT_TRUE(EncodePng(0, 4, true, p.bytes.data(), p.Stride()).empty());
  EXPECT_TRUE(EncodePng(4, 4, true, nullptr, p.Stride()).empty());
  // Rows of more than 2 GiB in all: no thumbnail, and no 32-bit count may wrap.
  EXPECT_TRUE(EncodePng(1 << 20, 1 << 10, true, p.bytes.data(), std::size_t{4} << 20).empty());
  EXPECT_EQ(WritePng(-1, 4, 4, true, p.bytes.data(), p.Stride()), false);
}

// Rows asked for one at a time from two buffers in turn (the command line's container): the same
// file as from rows held together; a row that cannot be had leaves nothing written.
TEST(PngWriter, RowsHandedOverOneAtATimeWriteTheSameFile) {
  const Pixels p = MakePicture(37, 23, true, 5);
  std::vector<std::uint8_t> turn(p.Stride() * 2);
  const PngRows rows = [&](int y) {
    std::uint8_t* row = turn.data() + p.Stride() * static_cast<std::size_t>(y % 2);
    std::copy_n(p.bytes.data() + p.Stride() * static_cast<std::size_t>(y), p.Stride(), row);
    return static_cast<const std::uint8_t*>(row);
  };
  const auto path = test::ScratchDir() / "rows.png";
  {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(WritePng(fd.get(), p.width, p.height, true, rows));
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, EncodePng(p.width, p.height, true, p.bytes.data(), p.Stride()));

  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  EXPECT_FALSE(WritePng(fd.get(), p.width, p.height, true, [&](int y) { return y == 9 ? nullptr : rows(y); }));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A text chunk that a reader would split differently from what was meant is not written.
TEST(PngWriter, RefusesTextsReadersWouldMisread) {
  const Pixels p = MakePicture(4, 4, true, 1);
  const std::string withNul("a\0b", 3);
  const PngTexts refused[] = {
      {{"", "value"}}, {{std::string(80, 'k'), "value"}}, {{withNul, "value"}}, {{"Thumb::URI", withNul}}};
  for (const PngTexts& texts : refused) {
    SCOPED_TRACE(texts[0].first.size());
    EXPECT_TRUE(EncodePng(4, 4, true, p.bytes.data(), p.Stride(), {}, texts).empty());
  }
  EXPECT_FALSE(EncodePng(4, 4, true, p.bytes.data(), p.Stride(), {}, {{std::string(79, 'k'), ""}}).empty());
}

}  // namespace
}  // namespace gp
