/*
 * Parses arbitrary text as a signed sidecar, checks the signed part and the fields of an accepted
 * one, and requires that formatting and parsing it again gives the same fields.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "trust/signed_sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string signedPart;
  const auto sidecar = ParseSignedSidecar(text, &signedPart);
  if (sidecar) {
    FUZZ_CHECK(text.size() <= SIDECAR_MAX_SIZE);
    // The signature covers a prefix of the text that ends with the key's line.
    FUZZ_CHECK(text.starts_with(signedPart));
    FUZZ_CHECK(signedPart.ends_with("\n"));
    // Searching back from size() - 2 skips the closing line feed: in "a\nkey x\n" (8 bytes) it
    // finds offset 1, so the last line starts at 2. With a single line, npos + 1 wraps to 0.
    const size_t keyLine = signedPart.rfind('\n', signedPart.size() - 2) + 1;
    FUZZ_CHECK(signedPart.compare(keyLine, 4, "key ") == 0);
    FUZZ_CHECK(text.substr(signedPart.size()).starts_with("signature "));
    FUZZ_CHECK(sidecar->file.find_first_of(" \t\r\n/\\") == std::string::npos);
    FUZZ_CHECK(sidecar->game.empty() || IsGameId(sidecar->game));
    // Compares fields, not text, so the input's layout may differ from the formatter's.
    const auto again = ParseSignedSidecar(FormatSignedSidecar(*sidecar), nullptr);
    FUZZ_CHECK(again && again->file == sidecar->file && again->sha256 == sidecar->sha256 &&
               again->serial == sidecar->serial && again->expires == sidecar->expires &&
               again->keyId == sidecar->keyId && again->signature == sidecar->signature &&
               again->game == sidecar->game);
  }
  // Without a trusted key nothing is accepted, whatever the text.
  FUZZ_CHECK(CheckSidecar(text, {}, "Update.lst", Sha256Digest{}, 0, nullptr) != SidecarCheck::OK);
  return 0;
}
