/*
 * Looks paths up by their case-folded form; try_emplace leaves the first spelling in place.
 */
#include "patch/name_spellings.h"

#include "platform/text/name_case.h"

bool NameSpellings::Admits(const std::string& path) {
  const auto [seen, added] = first_.try_emplace(FoldNameCase(path), path);
  return added || seen->second == path;
}
