#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/ed25519.h"

struct HostFinding {
  std::string file;  // inside the host (GBK bytes as the manifest has them), or the URL's
  std::string problem;
};

struct HostCheckOptions {
  std::string dir;
  std::optional<Ed25519PublicKey> key;  // check the signatures as a client built with it would
  std::string game;                     // with a key: the signature must name this game
  std::string url;                      // the same checks over HTTP from this folder URL
  std::string caFile;                   // for an https URL: the authorities to trust; empty: the
                                        // system's
  int64_t now = 0;                      // for the signatures' expiry
};

struct HostCheckReport {
  size_t entries = 0;
  size_t files = 0;  // downloads, objects and deltas read
  std::vector<HostFinding> findings;
};

// Reads a built or published host as a client would: the manifest and, with a key, its
// signatures; every entry's download under its name (inflated and hashed against h= and the
// file's size), its object (hashed against o=, and its size), and its deltas (their size, and
// against the build's record of them where the folder has one). Throws MkpatchError when the
// folder holds no manifest.
HostCheckReport CheckHost(const HostCheckOptions& options);
