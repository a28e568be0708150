#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each row of a parameterised suite after one of its fields, as the fourth argument of
// INSTANTIATE_TEST_SUITE_P: `RowName<&Case::label>()`. Without it GoogleTest numbers the rows,
// and a number says nothing and moves when a row is added. GoogleTest refuses a name that is not
// [A-Za-z0-9_] or not unique in its suite. A row type also gets a PrintTo of the same field:
// otherwise GoogleTest prints a row as a dump of its bytes, pointers and all, which differs from
// run to run.
template <auto FIELD>
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.*FIELD);
  }
};
