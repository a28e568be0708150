/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and turns them into PEM text. Both makers
 * take the same path: a new key, NewCertificate for the fields they share, then the issuer name,
 * the extensions and, last, the signature, which covers everything set before it. The authority
 * signs itself; a server certificate takes its issuer name and its signature from the authority
 * passed in.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// Turns a failed OpenSSL step into an exception that names it, such as "test certificate: signing
// failed".
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// The curve matters to Sign: P-256 has a 256-bit order, so r and s take up to 32 bytes each.
PkeyPtr MakeKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// Signs `certificate`, again until both halves of the ECDSA signature are 32 bytes long: Wine's
// certificate chain check takes a shorter r or s for a bad signature (about one certificate in a
// hundred), and the test would fail for nothing there.
void Sign(X509* certificate, EVP_PKEY* key) {
  // ECDSA picks a new random number for each signature, so signing again gives other halves. The
  // limit keeps a lasting fault from looping for ever.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
    const ASN1_BIT_STRING* signature = nullptr;
    // `signature` points into the certificate and is not freed here.
    X509_get0_signature(&signature, nullptr, certificate);
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* halves = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    Check(halves != nullptr, "reading the signature");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(halves, &r, &s);
    // BN_num_bytes leaves out leading zero bytes: an r that starts with one zero byte counts as
    // 31. Both numbers belong to `halves`, so they are measured before it is freed.
    const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(halves);
    if (full) return;
  }
  Check(false, "signing with full-length halves");
}

// Builds an extension from OpenSSL's configuration text. The context supplies both certificates,
// because some values are worked out from them: "hash" from the subject's public key,
// "keyid:always" from the issuer's subject key identifier. Both must be in place before the call.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded, and before
  // Check can throw.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  Check(added, "adding an extension");
}

// The result has no issuer, extensions or signature yet; the caller adds them. Both times are
// offsets from now and may be negative.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& commonName, std::chrono::seconds notBefore,
                       std::chrono::seconds notAfter) {
  X509Ptr certificate(X509_new());
  Check(certificate != nullptr, "X509_new");
  // Versions are numbered from zero: 2 means v3, the version that has extensions.
  Check(X509_set_version(certificate.get(), 2) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear, the DER integer needs no extra zero byte in front to stay positive: a
  // first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(number != nullptr &&
            BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
        "serial");
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(notAfter.count()));
  X509_NAME* name = X509_get_subject_name(certificate.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  Check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  return certificate;
}

}  // namespace

// Valid from an hour ago until 24 hours from now.
CertificateAndKey MakeTestAuthority(const std::string& commonName) {
  CertificateAndKey authority{nullptr, MakeKey()};
  authority.certificate = NewCertificate(authority.key.get(), commonName, std::chrono::hours(-1),
                                         std::chrono::hours(24));
  X509* certificate = authority.certificate.get();
  // Subject and issuer are the same name, as a self-signed root needs.
  Check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1, "issuer");
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Server certificates copy this identifier into their authority key identifier.
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  Sign(certificate, authority.key.get());
  return authority;
}

// The subject is the same for every server certificate; the hosts it is good for stand in
// `altNames`. Offsets of -2 and -1 hours would make one that has already expired.
CertificateAndKey MakeServerCertificate(const CertificateAndKey& issuer,
                                        const std::vector<std::string>& altNames,
                                        std::chrono::seconds notBefore,
                                        std::chrono::seconds notAfter) {
  CertificateAndKey server{nullptr, MakeKey()};
  server.certificate = NewCertificate(server.key.get(), "test server", notBefore, notAfter);
  X509* certificate = server.certificate.get();
  Check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer.certificate.get())) == 1,
        "issuer");
  std::string names;
  for (const std::string& altName : altNames) names += (names.empty() ? "" : ",") + altName;
  AddExtension(certificate, issuer.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, issuer.certificate.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(certificate, issuer.certificate.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate, issuer.certificate.get(), NID_subject_alt_name, names.c_str());
  AddExtension(certificate, issuer.certificate.get(), NID_authority_key_identifier, "keyid:always");
  Sign(certificate, issuer.key.get());
  return server;
}

namespace {

// Takes over `memory` and frees it. The text is copied first, because `data` points into the BIO's
// own buffer.
std::string TakePem(BIO* memory) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(memory);
  return pem;
}

}  // namespace

std::string CertificatePem(X509* certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  Check(memory != nullptr && PEM_write_bio_X509(memory, certificate) == 1, "PEM");
  return TakePem(memory);
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  BIO* memory = BIO_new(BIO_s_mem());
  Check(memory != nullptr &&
            PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  return TakePem(memory);
}
