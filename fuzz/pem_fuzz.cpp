// SPDX-License-Identifier: MIT
// The trust store's PEM reader against OpenSSL's own (a loop of
// PEM_read_bio_X509 over the same text, read as a file): the same certificates, in the same
// order, ending at the same place.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/pem_certificates.h"

namespace {

using vodbridge::fuzz::require;

int noPassword(char*, int, int, void*) { return 0; }

// The DER encoding `der` starts with as a certificate, or empty.
std::string certificateIn(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  if (certificate == nullptr) return {};
  unsigned char* out = nullptr;
  const int length = i2d_X509(certificate, &out);
  std::string encoded = length > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(length)) : "";
  OPENSSL_free(out);
  X509_free(certificate);
  return encoded;
}

// As from a file (fgets: a line ends at a NUL byte for the reader).
std::vector<std::string> readByOpenSsl(std::string_view text) {
  std::vector<std::string> found;
  if (text.empty()) return found;
  FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  require(file != nullptr, "fmemopen");
  BIO* bio = BIO_new_fp(file, BIO_CLOSE);
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, &noPassword, nullptr)) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    found.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    X509_free(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> found;
  vodbridge::http::forEachPemCertificate(text, [&found](std::string_view der) {
    std::string certificate = certificateIn(der);
    if (certificate.empty()) return false;
    found.push_back(certificate);
    return true;
  });
  ERR_clear_error();
  require(found == readByOpenSsl(text), "the certificates OpenSSL's reader finds");
  return 0;
}
