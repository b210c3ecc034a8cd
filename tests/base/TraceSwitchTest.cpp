// The one trace switch every layer asks: on for any value but "" and "0".
#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/Trace.h"

namespace gp::test {
namespace {

TEST(TraceSwitch, IsOnForAnyValueButEmptyAndZero) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      ::unsetenv("GLIMMERPANE_TRACE");
    else
      ::setenv("GLIMMERPANE_TRACE", c.value, 1);
    EXPECT_EQ(TraceEnabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("GLIMMERPANE_TRACE");
}

}  // namespace
}  // namespace gp::test
