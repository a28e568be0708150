#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "tools/mkpatch/release_exclusion.h"

class SigningKey;

struct BuildProgress {
  size_t filesDone = 0;
  size_t filesTotal = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
};

struct BuildOptions {
  std::string releaseDir;
  std::string hostDir;
  unsigned jobs = 0;                 // compressing threads; 0: one per core
  int level = 9;                     // deflate level, 1 (fastest) to 9 (smallest)
  bool full = false;                 // compress every file again, keeping no download
  unsigned deltaHistory = 2;         // versions each changed file gets deltas from; 0: none
  double deltaFraction = 0.5;        // a delta is published below this part of the download
  int deltaLevel = 0;                // zstd level of deltas; 0: the measured default
  std::optional<int64_t> buildTime;  // Unix seconds for the manifest's header; now when unset
  std::function<void(const BuildProgress&)> progress;  // called often, from the building thread
  const SigningKey* key = nullptr;  // signs the manifest (Update.lst.sig2 and .sig) when set
  std::string game;                 // the game ID the signature names; required with a key
  int64_t validSeconds = 0;         // how long the signature holds from the build time; 0 ever
  // Without a key over a signed host: build anyway (and drop the signature) instead of refusing.
  bool allowUnsigned = false;
  // The public keys that the players' clients trust (besides the signing key's own): a build
  // signed by another key, or over a host signed by another key, warns.
  std::vector<Ed25519PublicKey> namedKeys;
  std::vector<std::string> exclude;  // --exclude patterns (see ReleaseExclusion)
  // A host of the same release signed before: this one takes its serial and expiry (a mirror).
  std::string likeDir;
};

struct BuildReport {
  size_t files = 0;
  size_t reused = 0;           // downloads kept from the previous build
  size_t compressed = 0;       // written as raw deflate in this build
  size_t stored = 0;           // written as a copy in this build: deflate was not smaller
  uint64_t bytes = 0;          // all files
  uint64_t downloadBytes = 0;  // all downloads
  size_t longestName = 0;      // bytes: base URL plus this must stay within the client's 259
  size_t deltas = 0;           // deltas published
  uint64_t deltaBytes = 0;
  size_t packs = 0;  // pack objects of small downloads
  uint64_t packBytes = 0;
  uint64_t serial = 0;               // of the signature; 0 when the build was not signed
  int64_t expires = 0;               // of the signature, Unix seconds; 0 never
  std::string keyId;                 // of the signing key; empty when the build was not signed
  std::vector<LeftOutFile> leftOut;  // by path
  std::vector<std::string> warnings;
};

// Builds the update server's files for the release in `releaseDir` into `hostDir`: one download
// per file and the manifest Update.lst (and its signature Update.lst.sig, with a key). Files
// whose size and last-write time match the previous build keep their download and its hash. The
// host folder changes in one step at the end, or not at all: throws ReleaseRefused (files the
// client cannot be given) or MkpatchError (the machine, or an unsigned build over a signed host
// without `allowUnsigned`) before that.
BuildReport BuildHost(const BuildOptions& options);
