/*
 * Tests the hashing, key and signature code from the bottom up: SHA-256 and Ed25519 against
 * published vectors, then the text form of public keys, then the signed sidecar that vouches for a
 * list file. The sidecar tests share ListSidecar as an honest starting point and TestSigner to
 * sign it. They either alter the finished text, which leaves the old signature in place, or alter
 * the fields before signing, which gives a valid signature over unwanted content. That difference
 * decides which SidecarCheck result is expected.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/crypto/ed25519.h"
#include "platform/crypto/sha256.h"
#include "tests/support/row_names.h"
#include "tests/support/temp_folder.h"
#include "trust/signed_sidecar.h"

namespace {

std::string Hex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

struct Sha256Case {
  const char* name;
  std::string message;
  const char* digest;
};

void PrintTo(const Sha256Case& c, std::ostream* os) { *os << c.name; }

class Sha256Vectors : public ::testing::TestWithParam<Sha256Case> {};

TEST_P(Sha256Vectors, MatchTheKnownDigests) {
  const Sha256Case& c = GetParam();
  EXPECT_EQ(Hex(Sha256Of(c.message)), c.digest);
  // The same bytes given in uneven pieces.
  Sha256 sha;
  // The step grows 1, 4, 13, 40 and so on, and min trims the last piece. The 56-byte message is
  // given as 1, 4, 13 and 38 bytes. For the empty message the loop does not run, so Final is
  // called without any Update.
  for (size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 + 1) {
    sha.Update(c.message.data() + at, std::min(step, c.message.size() - at));
  }
  EXPECT_EQ(Hex(sha.Final()), c.digest);
  // Final starts afresh.
  EXPECT_EQ(Hex(sha.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    ::testing::Values(
        Sha256Case{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Sha256Case{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Sha256Case{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Sha256Case{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    RowName<&Sha256Case::name>());

TEST(Sha256File, HashesAFileLargerThanOneReadAndRefusesAMissingOne) {
  TempFolder folder;
  // That is 2621457 bytes, 2.5 MiB and 17 more, so reading in blocks of a round size ends with a
  // short one.
  std::string bytes(5 * 1024 * 1024 / 2 + 17, '\0');
  // i * 131 alone would repeat every 256 bytes. The shifted term changes the pattern from one
  // 512-byte stretch to the next, so it repeats only after 128 KiB.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string path = folder.Path() + "/data";
  WriteFile(path, bytes);
  EXPECT_EQ(Sha256OfFile(path), Sha256Of(bytes));
  EXPECT_FALSE(Sha256OfFile(folder.Path() + "/missing"));
  EXPECT_FALSE(Sha256OfFile(folder.Path()));  // a folder cannot be read
}

TEST(Sha256Hex, ParsesExactlySixtyFourDigits) {
  // The first half is in capitals: both cases are read, and the digest is written back in small
  // letters.
  const std::string good = "BA7816BF8F01CFEA414140DE5DAE2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_TRUE(ParseSha256Hex(good));
  EXPECT_EQ(Hex(*ParseSha256Hex(good)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // In order: 63 digits, 65 digits, 64 characters ending in a non-digit, 64 characters starting
  // with a space, and nothing at all. The third and fourth have the right length, so a length
  // check alone would let them through.
  for (const std::string& bad : {good.substr(1), good + "0", good.substr(0, 63) + "g",
                                 " " + good.substr(1), std::string()}) {
    EXPECT_FALSE(ParseSha256Hex(bad)) << bad;
  }
}

// RFC 8032, section 7.1, test 1 (empty message) and test 2 (one byte 0x72).
const char* RFC_PUBLIC_1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* RFC_SIGNATURE_1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";
const char* RFC_PUBLIC_2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* RFC_SIGNATURE_2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
    "1d8c387b2eaeb4302aeeb00d291612bb0c00";

// The result type sets how many bytes are asked for. EXPECT is used because a fatal ASSERT only
// compiles in a function returning void, so after a failure the caller still gets a value.
template <typename Bytes>
Bytes FromHex(const char* hex) {
  Bytes bytes{};
  EXPECT_TRUE(ParseHex(hex, bytes.data(), bytes.size())) << hex;
  return bytes;
}

TEST(Ed25519, VerifiesTheKnownSignaturesAndNothingElse) {
  const auto key1 = FromHex<Ed25519PublicKey>(RFC_PUBLIC_1);
  const auto key2 = FromHex<Ed25519PublicKey>(RFC_PUBLIC_2);
  const auto signature1 = FromHex<Ed25519Signature>(RFC_SIGNATURE_1);
  const auto signature2 = FromHex<Ed25519Signature>(RFC_SIGNATURE_2);
  EXPECT_TRUE(VerifyEd25519(key1, "", signature1));
  EXPECT_TRUE(VerifyEd25519(key2, "\x72", signature2));

  EXPECT_FALSE(VerifyEd25519(key1, "\x72", signature1));  // another message
  EXPECT_FALSE(VerifyEd25519(key2, "\x72", signature1));  // another key's signature
  EXPECT_FALSE(VerifyEd25519(key1, "", signature2));
  // An Ed25519 signature is two halves of 32 bytes, R and S. These are the first and last byte of
  // each half, and one flipped bit in either must be enough to fail.
  for (size_t at : {0, 31, 32, 63}) {
    Ed25519Signature changed = signature1;
    changed[at] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key1, "", changed)) << "byte " << at;
  }
  Ed25519PublicKey zero{};
  EXPECT_FALSE(VerifyEd25519(zero, "", signature1));
}

TEST(PublicKeyText, ReadsOneKeyAmongCommentsAndRefusesAnythingElse) {
  const std::string line = std::string("ed25519-public ") + RFC_PUBLIC_1;
  const auto key = FromHex<Ed25519PublicKey>(RFC_PUBLIC_1);
  EXPECT_EQ(ParsePublicKeyText(FormatPublicKeyText(key)), key);
  EXPECT_EQ(ParsePublicKeyText("# release key 2026\n\n" + line + "\r\n"), key);
  EXPECT_EQ(ParsePublicKeyText(line), key);  // no final line end

  // Exactly one key line is accepted, so the same key given twice is refused too. The rest are a
  // text without a key, 63 and 66 digits, a leading space, another label and trailing words.
  // substr(15) drops "ed25519-public ", leaving the digits unchanged behind the wrong label.
  for (const std::string& bad :
       {std::string(), std::string("# only a comment\n"), line + "\n" + line + "\n",
        line.substr(0, line.size() - 1) + "\n", line + "00\n", " " + line + "\n",
        "ed25519-secret " + line.substr(15) + "\n", line + " extra\n"}) {
    EXPECT_FALSE(ParsePublicKeyText(bad)) << bad;
  }
  EXPECT_EQ(KeyId(key).size(), 16u);
  EXPECT_NE(KeyId(key), KeyId(FromHex<Ed25519PublicKey>(RFC_PUBLIC_2)));
}

// A signing key made for the test; the client side never signs.
class TestSigner {
 public:
  // Each signer generates a new key pair, so two signers stand for two different keys. Both
  // members are initialised before the body runs, which then fills publicKey_ from key_.
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    // OpenSSL reads the buffer's capacity from size and writes back the length used.
    size_t size = publicKey_.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), publicKey_.data(), &size), 1);
  }
  const Ed25519PublicKey& PublicKey() const { return publicKey_; }
  std::string Id() const { return KeyId(publicKey_); }
  Ed25519Signature Sign(const std::string& message) const {
    Ed25519Signature signature{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    size_t size = signature.size();
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message is signed in one EVP_DigestSign call, not fed in pieces.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    return signature;
  }
  // Works on its own copy, so the caller's sidecar stays unsigned. The key id has to be set before
  // the body is formatted, because the key line is the last line of the signed bytes.
  std::string SignedText(SignedSidecar sidecar) const {
    sidecar.keyId = Id();
    sidecar.signature = Sign(FormatSidecarBody(sidecar));
    return FormatSignedSidecar(sidecar);
  }

 private:
  // The pointer owns the key and frees it through EVP_PKEY_free, which also makes a signer
  // impossible to copy; tests pass it by reference.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  Ed25519PublicKey publicKey_{};
};

const std::string LIST_BYTES = "1\n0 100 1700000000 0 game.dat h=00\n";

// Leaves the game, key id and signature unset. SignedText fills in the last two, and a test that
// wants the form with a game line sets the game itself.
SignedSidecar ListSidecar() {
  SignedSidecar sidecar;
  sidecar.file = "Update.lst";
  sidecar.sha256 = Sha256Of(LIST_BYTES);
  sidecar.serial = 1765860000;
  sidecar.expires = 1800000000;
  return sidecar;
}

TEST(SignedSidecarText, RoundTripsAndNamesTheSignedBytes) {
  TestSigner signer;
  const std::string text = signer.SignedText(ListSidecar());
  std::string signedPart;
  const auto parsed = ParseSignedSidecar(text, &signedPart);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->file, "Update.lst");
  EXPECT_EQ(parsed->sha256, Sha256Of(LIST_BYTES));
  EXPECT_EQ(parsed->serial, 1765860000u);
  EXPECT_EQ(parsed->expires, 1800000000);
  EXPECT_EQ(parsed->keyId, signer.Id());
  // The parser hands back the signed bytes as they stood in the text. They must equal what the
  // formatter makes of the parsed fields, since the signer signs the formatted body and the check
  // verifies the received one.
  EXPECT_EQ(signedPart, FormatSidecarBody(*parsed));
  EXPECT_TRUE(signedPart.ends_with("key " + signer.Id() + "\n"));
  EXPECT_EQ(FormatSignedSidecar(*parsed), text);
  EXPECT_TRUE(VerifyEd25519(signer.PublicKey(), signedPart, parsed->signature));
}

// The form that names the game: parsed, signed over its game line, and checked against the game
// the client was built for; the serial stays below 2^63.
TEST(SignedSidecarText, TheGameIsSignedAndCheckedAndTheSerialStaysBelow2To63) {
  TestSigner signer;
  SignedSidecar named = ListSidecar();
  // A game that is not empty switches the formatter to version 2 with a game line after the file
  // line.
  named.game = "g1";
  std::string signedPart;
  const auto parsed = ParseSignedSidecar(signer.SignedText(named), &signedPart);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->game, "g1");
  EXPECT_TRUE(signedPart.starts_with("patch-signature 2\nfile Update.lst\ngame g1\n"));
  // An empty expected game turns the comparison off, while an expected one also refuses a sidecar
  // that names none. The serial limits are tried from both sides: 2^63 - 1 passes and 2^63 is
  // malformed.
  const struct {
    const char* label;
    std::string game;
    uint64_t serial;
    const char* expected;
    SidecarCheck check;
  } cases[] = {
      {"its game", "g1", 1, "g1", SidecarCheck::OK},
      {"another game", "g2", 1, "g1", SidecarCheck::OTHER_GAME},
      {"no game (the older form)", "", 1, "g1", SidecarCheck::OTHER_GAME},
      {"no game asked (mkpatch's checks)", "", 1, "", SidecarCheck::OK},
      {"the last serial", "g1", (uint64_t{1} << 63) - 1, "g1", SidecarCheck::OK},
      {"serial 2^63", "g1", uint64_t{1} << 63, "g1", SidecarCheck::MALFORMED},
      {"serial 2^64 - 1", "g1", UINT64_MAX, "g1", SidecarCheck::MALFORMED},
  };
  for (const auto& c : cases) {
    SignedSidecar sidecar = ListSidecar();
    sidecar.game = c.game;
    sidecar.serial = c.serial;
    // Each text is signed after its fields are set, so a refusal comes from the game or the serial
    // and not from the signature. The time of 0 lies before the expiry.
    EXPECT_EQ(CheckSidecar(signer.SignedText(sidecar), {signer.PublicKey()}, "Update.lst",
                           Sha256Of(LIST_BYTES), 0, nullptr, c.expected),
              c.check)
        << c.label;
  }
  // The game line is signed: changing it breaks the signature.
  std::string text = signer.SignedText(named);
  // The 7 is the length of "game g1". The check below expects g2, so the altered name itself would
  // match and the signature is what must refuse it.
  text.replace(text.find("game g1"), 7, "game g2");
  EXPECT_EQ(CheckSidecar(text, {signer.PublicKey()}, "Update.lst", Sha256Of(LIST_BYTES), 0, nullptr,
                         "g2"),
            SidecarCheck::BAD_SIGNATURE);
}

// The change receives a correctly signed text and returns the broken one.
struct MalformedCase {
  const char* name;
  std::function<std::string(const std::string&)> change;
};

// Where the line of `field` starts ("signature" must not find "patch-signature").
size_t LineStart(const std::string& text, const std::string& field) {
  if (text.starts_with(field + " ")) return 0;
  // The added 1 steps over the line end that the search includes. The field must be present: npos
  // + 1 wraps to 0, the start of the text.
  return text.find("\n" + field + " ") + 1;
}

// The old line end is kept, so the new line is given without one. A line end inside it adds a
// further line, which is how the game line is put in below.
std::string ReplaceLine(const std::string& text, const std::string& field,
                        const std::string& line) {
  const size_t start = LineStart(text, field);
  const size_t end = text.find('\n', start);
  return text.substr(0, start) + line + text.substr(end);
}

// Includes the line end, so a line can be cut out or repeated whole; it must be dropped again
// before the result goes to ReplaceLine.
std::string LineOf(const std::string& text, const std::string& field) {
  const size_t start = LineStart(text, field);
  return text.substr(start, text.find('\n', start) + 1 - start);
}

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class SidecarMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SidecarMalformed, IsRefused) {
  TestSigner signer;
  const std::string text = GetParam().change(signer.SignedText(ListSidecar()));
  EXPECT_FALSE(ParseSignedSidecar(text, nullptr)) << text;
  // The changes are made after signing, so the signature no longer fits most of these texts.
  // MALFORMED is still expected, which means the form has to be judged before the signature.
  EXPECT_EQ(
      CheckSidecar(text, {signer.PublicKey()}, "Update.lst", Sha256Of(LIST_BYTES), 0, nullptr),
      SidecarCheck::MALFORMED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarMalformed,
    ::testing::Values(
        MalformedCase{"Empty", [](const std::string&) { return std::string(); }},
        MalformedCase{"UnknownVersion",
                      [](const std::string& t) {
                        return ReplaceLine(t, "patch-signature", "patch-signature 3");
                      }},
        MalformedCase{"Version2WithoutItsGameLine",
                      [](const std::string& t) {
                        // Version and game line must agree: version 2 requires the line, and the
                        // next case shows that version 1 refuses it.
                        return ReplaceLine(t, "patch-signature", "patch-signature 2");
                      }},
        MalformedCase{"Version1WithAGameLine",
                      [](const std::string& t) {
                        return ReplaceLine(t, "file", "file Update.lst\ngame g1");
                      }},
        MalformedCase{"GameNotAnId",
                      [](const std::string& t) {
                        return ReplaceLine(ReplaceLine(t, "patch-signature", "patch-signature 2"),
                                           "file", "file Update.lst\ngame my game");
                      }},
        MalformedCase{"GameLongerThan64",
                      [](const std::string& t) {
                        // One character over the limit of 64.
                        return ReplaceLine(ReplaceLine(t, "patch-signature", "patch-signature 2"),
                                           "file", "file Update.lst\ngame " + std::string(65, 'g'));
                      }},
        MalformedCase{"MissingLine",
                      [](const std::string& t) {
                        const std::string line = LineOf(t, "expires");
                        return t.substr(0, t.find(line)) + t.substr(t.find(line) + line.size());
                      }},
        MalformedCase{"RepeatedLine",
                      [](const std::string& t) {
                        const std::string line = LineOf(t, "serial");
                        return t.substr(0, t.find(line)) + line + t.substr(t.find(line));
                      }},
        MalformedCase{"LinesSwapped",
                      [](const std::string& t) {
                        const std::string serial = LineOf(t, "serial");
                        const std::string expires = LineOf(t, "expires");
                        const size_t at = t.find(serial);
                        // Relies on the expires line following the serial line directly, since
                        // both lengths are skipped at once. Every line is still there and correct;
                        // only the order is wrong.
                        return t.substr(0, at) + expires + serial +
                               t.substr(at + serial.size() + expires.size());
                      }},
        MalformedCase{"ExtraLineAfter", [](const std::string& t) { return t + "note x\n"; }},
        MalformedCase{"NoFinalLineEnd",
                      [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        MalformedCase{"WindowsLineEnds",
                      [](const std::string& t) {
                        std::string out;
                        for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                        return out;
                      }},
        MalformedCase{"ShortHash",
                      [](const std::string& t) {
                        // "sha256 " takes 7 characters, so 70 keeps 63 of the 64 digits. The cut
                        // also drops the line end, which ReplaceLine supplies.
                        return ReplaceLine(t, "sha256", LineOf(t, "sha256").substr(0, 70));
                      }},
        MalformedCase{"NotHexSignature",
                      [](const std::string& t) {
                        std::string line = LineOf(t, "signature");
                        // "signature " takes 10 characters, so index 20 is the eleventh digit; the
                        // length stays right and only the digit is wrong.
                        line[20] = 'z';
                        return ReplaceLine(t, "signature", line.substr(0, line.size() - 1));
                      }},
        MalformedCase{
            "LongKeyId",
            [](const std::string& t) { return ReplaceLine(t, "key", "key 0123456789abcdef01"); }},
        MalformedCase{"SignedSerial",
                      [](const std::string& t) { return ReplaceLine(t, "serial", "serial +5"); }},
        MalformedCase{"SerialOverflow",
                      [](const std::string& t) {
                        // This is 2^64, one more than 64 bits hold; a reader that wrapped around
                        // would take it for 0.
                        return ReplaceLine(t, "serial", "serial 18446744073709551616");
                      }},
        MalformedCase{"NegativeExpiry",
                      [](const std::string& t) { return ReplaceLine(t, "expires", "expires -1"); }},
        MalformedCase{
            "NameWithFolder",
            [](const std::string& t) { return ReplaceLine(t, "file", "file ../Update.lst"); }},
        MalformedCase{
            "NameWithSpace",
            [](const std::string& t) { return ReplaceLine(t, "file", "file Update.lst x"); }},
        MalformedCase{"TwoSpaces",
                      [](const std::string& t) { return ReplaceLine(t, "serial", "serial  1"); }},
        MalformedCase{
            "OverFourKiB",
            [](const std::string&
                   t) { return ReplaceLine(t, "file", "file " + std::string(4096, 'a')); }}),
    RowName<&MalformedCase::name>());

struct CheckCase {
  const char* name;
  // Builds the sidecar text from an honest sidecar, the trusted signer and an untrusted one.
  std::function<std::string(SignedSidecar, const TestSigner&, const TestSigner&)> text;
  // Counted in the same unit as the sidecar's expires field, which ListSidecar sets to 1800000000.
  int64_t now;
  SidecarCheck expected;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class SidecarChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SidecarChecks, GiveTheirResult) {
  // Static, so the three key pairs are made once and shared by all cases.
  static const TestSigner trusted;
  static const TestSigner other;
  static const TestSigner retired;
  const CheckCase& c = GetParam();
  SignedSidecar out;
  EXPECT_EQ(CheckSidecar(c.text(ListSidecar(), trusted, other),
                         {retired.PublicKey(), trusted.PublicKey()}, "Update.lst",
                         Sha256Of(LIST_BYTES), c.now, &out),
            c.expected);
  // Refused sidecars are still handed out once they parse, so a caller can see which key they
  // name; out starts with an empty id.
  if (c.expected != SidecarCheck::MALFORMED) {
    EXPECT_FALSE(out.keyId.empty());
  }
}

using Signers = const TestSigner&;

// Expiry is tried on both sides of its edge: at 1799999999 the sidecar still holds, at 1800000000
// it has expired.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarChecks,
    ::testing::Values(
        CheckCase{"Honest", [](SignedSidecar s, Signers t, Signers) { return t.SignedText(s); },
                  1765860000, SidecarCheck::OK},
        CheckCase{"NeverExpires",
                  [](SignedSidecar s, Signers t, Signers) {
                    // An expiry of 0 means no expiry, so even the largest time passes.
                    s.expires = 0;
                    return t.SignedText(s);
                  },
                  INT64_MAX, SidecarCheck::OK},
        CheckCase{"OneSecondBeforeExpiry",
                  [](SignedSidecar s, Signers t, Signers) { return t.SignedText(s); },
                  1800000000 - 1, SidecarCheck::OK},
        CheckCase{"AtExpiry", [](SignedSidecar s, Signers t, Signers) { return t.SignedText(s); },
                  1800000000, SidecarCheck::EXPIRED},
        CheckCase{"UntrustedKey",
                  [](SignedSidecar s, Signers, Signers o) { return o.SignedText(s); }, 0,
                  SidecarCheck::UNKNOWN_KEY},
        CheckCase{"UntrustedKeyClaimingATrustedId",
                  [](SignedSidecar s, Signers t, Signers o) {
                    // The id is set before signing, so the body is consistent and only the key
                    // behind the signature is wrong. The id finds a trusted key, hence
                    // BAD_SIGNATURE where the case above gives UNKNOWN_KEY.
                    s.keyId = t.Id();
                    s.signature = o.Sign(FormatSidecarBody(s));
                    return FormatSignedSidecar(s);
                  },
                  0, SidecarCheck::BAD_SIGNATURE},
        CheckCase{"FieldChangedAfterSigning",
                  [](SignedSidecar s, Signers t, Signers) {
                    std::string text = t.SignedText(s);
                    // The new serial is well formed and one higher, so nothing but the signature
                    // can show the change.
                    return ReplaceLine(text, "serial", "serial 1765860001");
                  },
                  0, SidecarCheck::BAD_SIGNATURE},
        CheckCase{"ExpiryRemovedAfterSigning",
                  [](SignedSidecar s, Signers t, Signers) {
                    std::string text = t.SignedText(s);
                    // At this time the honest sidecar would have expired. Writing 0 would lift the
                    // limit, but the expires line is among the signed bytes.
                    return ReplaceLine(text, "expires", "expires 0");
                  },
                  INT64_MAX, SidecarCheck::BAD_SIGNATURE},
        CheckCase{"AnotherFilesSidecar",
                  [](SignedSidecar s, Signers t, Signers) {
                    // Signed after the change, so the signature holds and the name comparison has
                    // to refuse it.
                    s.file = "patchlist.txt";
                    return t.SignedText(s);
                  },
                  0, SidecarCheck::WRONG_FILE},
        CheckCase{"OtherBytes",
                  [](SignedSidecar s, Signers t, Signers) {
                    // The signature is valid here too, but it covers the digest of a longer list
                    // than the one being checked.
                    s.sha256 = Sha256Of(LIST_BYTES + "0 1 2 0 evil.exe\n");
                    return t.SignedText(s);
                  },
                  0, SidecarCheck::HASH_MISMATCH},
        CheckCase{"Garbage", [](SignedSidecar, Signers, Signers) { return std::string("<html>"); },
                  0, SidecarCheck::MALFORMED}),
    RowName<&CheckCase::name>());

TEST(SidecarCheck, TrustsNothingWithoutKeys) {
  TestSigner signer;
  // An empty key list accepts no signer, so even a correctly signed sidecar is refused; no keys
  // does not mean that checking is off.
  EXPECT_EQ(CheckSidecar(signer.SignedText(ListSidecar()), {}, "Update.lst", Sha256Of(LIST_BYTES),
                         0, nullptr),
            SidecarCheck::UNKNOWN_KEY);
}

}  // namespace
