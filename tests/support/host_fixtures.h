#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the engine tests publish that only mkpatch's library makes: the zstd deltas. mkpatch
// stays a Linux tool, so the Windows tests take the deltas that the Linux build's
// make_host_fixtures wrote (tests/host-fixtures in that build folder), found by the SHA-256 of
// their base and target; the Linux tests make them in place, and fail for a pair that is
// missing from DeltaFixturePairs, so that the list never falls behind the tests.

// The delta that rebuilds `target` from `base`, as mkpatch publishes it (level 9, one thread).
std::string FixtureDelta(std::string_view base, std::string_view target);

// Every base and target of a delta in the engine tests that run under Wine.
std::vector<std::pair<std::string, std::string>> DeltaFixturePairs();

// The file name of that delta among the fixtures.
std::string DeltaFixtureName(std::string_view base, std::string_view target);
