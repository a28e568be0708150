#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "tools/mkpatch/list_text.h"

class SigningKey;

// The lists the client reads from the update host, each signed in "<name>.sig" beside it.
inline constexpr const char* SIGNED_LISTS[] = {"patchlist.txt", "serverlist.txt"};

struct ListSignature {
  std::string file;  // the signature file written
  uint64_t serial = 0;
};

// Signs each list in `dir`: the serial is `now`, or one above the serial already there when
// that is not lower; `validSeconds` 0 never expires. Each signature file is replaced in one step.
// Throws MkpatchError when a list cannot be read or a signature cannot be written (the ones
// written before stay: each is a valid signature of its list).
std::vector<ListSignature> SignLists(const std::string& dir, const SigningKey& key, int64_t now,
                                     int64_t validSeconds);

// A list's signature as a check found it.
struct ListSignatureState {
  std::string list;
  bool accepted = false;  // a client built with the key accepts it
  std::string keyId;      // of a signature that could be read; empty otherwise
  uint64_t serial = 0;
  int64_t expires = 0;  // 0 never
};

// What a client built with `key` would refuse: a missing or unreadable signature, one by another
// key, or one that no longer matches its list or has expired at `now`. One finding per list.
// `states`, when given, gets one entry per list that could be read.
std::vector<ListFinding> CheckListSignatures(const std::string& dir, const Ed25519PublicKey& key,
                                             int64_t now,
                                             std::vector<ListSignatureState>* states = nullptr);
