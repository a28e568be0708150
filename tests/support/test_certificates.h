#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Keys and certificates made at run time for TLS tests; nothing of the kind is kept in the
// repository, so nothing can expire there.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct CertificateAndKey {
  X509Ptr certificate;
  PkeyPtr key;
};

// A self-signed certificate authority named `commonName`.
CertificateAndKey MakeTestAuthority(const std::string& commonName);

// A server certificate signed by `issuer` for the subject alternative names `altNames`
// (e.g. "DNS:localhost", "IP:127.0.0.1"), valid from now + `notBefore` to now + `notAfter`.
CertificateAndKey MakeServerCertificate(const CertificateAndKey& issuer,
                                        const std::vector<std::string>& altNames,
                                        std::chrono::seconds notBefore,
                                        std::chrono::seconds notAfter);

// The certificate in PEM form.
std::string CertificatePem(X509* certificate);
// The private key in unencrypted PEM form, for a server that reads its key from a file.
std::string PrivateKeyPem(EVP_PKEY* key);
