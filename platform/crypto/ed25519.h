#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature);

// The public key's text file: one line "ed25519-public <64 hex digits>"; blank lines and lines
// starting with '#' may stand around it. Nullopt for anything else, also for two keys.
std::optional<Ed25519PublicKey> ParsePublicKeyText(std::string_view text);
std::string FormatPublicKeyText(const Ed25519PublicKey& key);

// Names a key in a sidecar: the first 16 hex digits of the SHA-256 of its 32 bytes.
std::string KeyId(const Ed25519PublicKey& key);
