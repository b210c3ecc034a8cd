// The WebP provider on the quadrant picture in each of its encodings: lossless, lossy with and
// without alpha, animated.
#include <gtest/gtest.h>

#include "providers/webp/WebpFamily.h"
#include "tests/support/FormatFamilyTests.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Webp, MakeWebpProvider);

}  // namespace
}  // namespace gp::test
