#pragma once

#include <vector>

#include "platform/crypto/ed25519.h"

// The public keys the client trusts, compiled in from the key files named at configure time
// (PATCH_TRUSTED_KEYS). Empty: a client that authenticates nothing, as clients always did.
const std::vector<Ed25519PublicKey>& TrustedKeys();
// The game ID the client was built for (PATCH_GAME_ID; the configure step requires one with
// keys). Empty without keys.
const char* TrustedGameId();
