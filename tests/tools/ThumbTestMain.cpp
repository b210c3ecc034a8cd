// glimmerpane-thumb-test: glimmerpane-thumb with the thumbnail host's test-only providers in front
// (see tests/service/host/HostileProviders.cpp), in its direct worker and in its host, and a
// deadline of GP_TEST_DEADLINE_MS (default 2000) milliseconds.
#include <chrono>
#include <cstdlib>
#include <string>

#include "service/ThumbnailService.h"
#include "tests/service/host/HostileProviders.h"
#include "tools/thumb/ThumbProgram.h"

int main(int argc, char** argv) {
  const char* set = std::getenv("GP_TEST_DEADLINE_MS");
  const std::chrono::milliseconds deadline(set != nullptr ? std::atoi(set) : 2000);
  UseThumbnailHostForTesting(GP_BIN_DIR "/glimmerpane-thumbhost-test", deadline, deadline, &gp::test::RenderForTest);
  return gp::thumb::RunThumbProgram(argc, argv);
}
