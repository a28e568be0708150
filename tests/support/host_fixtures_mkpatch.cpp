/*
 * Makes the delta on the spot, after checking that the shared list holds exactly this base and
 * target.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/host_fixtures.h"
#include "tools/mkpatch/delta_maker.h"

std::string FixtureDelta(std::string_view base, std::string_view target) {
  static const std::vector<std::pair<std::string, std::string>> listed = DeltaFixturePairs();
  const bool isListed = std::any_of(listed.begin(), listed.end(), [&](const auto& pair) {
    return pair.first == base && pair.second == target;
  });
  // EXPECT only records the failure; the delta is still made and returned.
  EXPECT_TRUE(isListed) << "a delta the Windows tests cannot have: add its pair to "
                           "DeltaFixturePairs (tests/support/host_fixtures.cpp)";
  return MakeDelta(base, target, 9, 1, 1 << 20).value();
}
