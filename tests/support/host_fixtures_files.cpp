/*
 * Looks up a ready-made delta in the folder PATCH_HOST_FIXTURES by the name computed from both
 * contents. A file that cannot be opened throws, and the message names the path tried.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/host_fixtures.h"

std::string FixtureDelta(std::string_view base, std::string_view target) {
  const std::filesystem::path file =
      std::filesystem::path(PATCH_HOST_FIXTURES) / DeltaFixtureName(base, target);
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw std::runtime_error("no delta fixture " + file.string() +
                             ": build the Linux build's host_fixtures target");
  }
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}
