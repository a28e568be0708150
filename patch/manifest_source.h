#pragma once

#include <memory>

#include "patch/content_hashes.h"
#include "patch/name_spellings.h"
#include "platform/inet/memory_lines.h"

// Where the entries of a manifest fetched whole come from, kept from OpenManifest to
// CloseManifest.
struct ManifestSource {
  // The whole manifest as it was fetched (and, with trusted keys, verified): the entry lines are
  // read from here and never from the request. Null while the manifest is read from the request.
  std::unique_ptr<MemoryLines> copy;
  // With `--verify`: hashes of the local files, worked out ahead of the entry in hand.
  std::unique_ptr<ContentHashes> contentHashes;
  // The names of the entries the step has read since the manifest was (re)opened.
  NameSpellings spellings;
};
