// The HEIF provider on the quadrant picture as AVIF and HEIC, where ImageMagick can write them.
#include <gtest/gtest.h>

#include "providers/heif/HeifFamily.h"
#include "tests/support/FormatFamilyTests.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Heif, MakeHeifProvider);

}  // namespace
}  // namespace gp::test
