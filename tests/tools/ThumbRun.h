// glimmerpane-thumb's command run in the test's process, and the picture its tests ask for.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"
#include "tools/thumb/ThumbCommand.h"

namespace gp::thumb {

struct Outcome {
  int code;
  std::string out, err;
};

inline Outcome Thumb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunThumbCommand(args, out, err);
  return {code, out.str(), err.str()};
}

// A 200 x 100 marker picture, written once per test run.
inline const std::filesystem::path& MarkerPicture() {
  static const std::filesystem::path path = [] {
    const auto p = gp::test::ScratchDir() / "cli-marker.png";
    EXPECT_TRUE(gp::test::WritePng(p, gp::test::MakeMarkerImage(200, 100)));
    return p;
  }();
  return path;
}

}  // namespace gp::thumb
