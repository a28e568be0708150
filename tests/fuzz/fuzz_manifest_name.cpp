/*
 * Turns arbitrary bytes into a manifest name and checks that a path ManifestNameToPath accepts is
 * relative, has no empty, "." or ".." piece and converts back to GBK.
 */
#include <cstdint>
#include <string>

#include "platform/files/manifest_path.h"
#include "platform/text/gbk.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size < 259 ? size : 259);
  name = name.c_str();
  auto path = ManifestNameToPath(name);
  if (!path) return 0;
  // Accepted paths stay inside the game folder.
  FUZZ_CHECK(!path->empty() && (*path)[0] != '/');
  FUZZ_CHECK(path->back() != '/');
  // "a/b" gives the pieces "a" and "b"; "a//b" would give an empty one and fail.
  size_t start = 0;
  for (;;) {
    size_t end = path->find('/', start);
    std::string piece =
        path->substr(start, end == std::string::npos ? std::string::npos : end - start);
    FUZZ_CHECK(!piece.empty() && piece != ".." && piece != ".");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  FUZZ_CHECK(Utf8ToGbk(*path).has_value());
  return 0;
}
