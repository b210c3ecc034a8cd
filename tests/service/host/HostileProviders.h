// The thumbnail host's render with test-only behaviours (see HostileProviders.cpp).
#pragma once

#include <string>

#include "providers/core/ThumbnailProvider.h"

namespace gp::test {

bool RenderForTest(int fd, const std::string& displayPath, Box box, Picture& out, std::string& trace);

}  // namespace gp::test
