// Name generators for INSTANTIATE_TEST_SUITE_P, so that a failing case says which row of a
// table it is: each row carries a `name` that is a valid test name (letters, digits, _).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace gp::test {

// Names TEST_P cases after the name field of their parameter.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// Names TEST_P cases over testing::Combine of two tables after both name fields.
struct PairName {
  template <class First, class Second>
  std::string operator()(const testing::TestParamInfo<std::tuple<First, Second>>& param) const {
    return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
  }
};

}  // namespace gp::test
