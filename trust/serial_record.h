#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The client's record of the highest serial accepted, in the game folder: one line
// "<serial> <game> <key ID> <kind>" per game, signing key and kind, whatever server or mirror
// the statement came from. Lines of the older form "<serial> <URL>" are not read (they were
// kept per URL and per no key, so they can neither be trusted nor mapped onto a key) and leave
// the file at its next write.
constexpr const char* SERIAL_FILE = "patchsig.inf";

// The kind of statement a signed file is: "manifest" for Update.lst, "lists" for the rest.
std::string SerialKind(std::string_view fileName);

// The highest serial recorded for `game`, `keyId` and `kind`; 0 when there is none. Each key has
// its own: a serial pushed up with a leaked key holds back nothing signed with another key, and
// stops mattering once the client no longer trusts the leaked one.
uint64_t RecordedSerial(const std::string& game, const std::string& keyId, const std::string& kind);
// Records `serial` for `game`, `keyId` and `kind` unless a higher one is recorded there,
// replacing the whole file at once (a cut leaves the old record, never half a new one).
bool RecordSerial(const std::string& game, const std::string& keyId, const std::string& kind,
                  uint64_t serial);
