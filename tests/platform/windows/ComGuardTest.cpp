// No exception leaves a COM method: ComGuard turns them into the result codes callers expect.
#include "platform/windows/ComGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ComGuard, ExceptionsBecomeResultCodesAndResultsPassThrough) {
  EXPECT_EQ(ComGuard([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(ComGuard([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(ComGuard([]() -> HRESULT { throw std::invalid_argument("size"); }), E_FAIL);
  EXPECT_EQ(ComGuard([]() -> HRESULT { throw 7; }), E_FAIL);
}

}  // namespace
