// SPDX-License-Identifier: MIT
#include "http/trust_store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

namespace vodbridge {
namespace {

constexpr std::array kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",     "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",                 "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem",
};
constexpr std::array kSystemDirectories = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

class StoreBuilder {
 public:
  explicit StoreBuilder(X509_STORE* store) : store_(store) {}

  // Adds the certificates of one file; false when it cannot be opened.
  bool addFile(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
      ERR_clear_error();
      return false;
    }
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      add(certificate);
      X509_free(certificate);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
    return true;
  }

 private:
  void add(X509* certificate) {
    Digest digest{};
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return;
    if (!seen_.insert(digest).second) return;
    X509_STORE_add_cert(store_, certificate);
  }

  X509_STORE* store_;
  std::set<Digest> seen_;
};

std::vector<std::string> colonList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    std::size_t colon = text.find(':');
    if (!text.substr(0, colon).empty()) items.emplace_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return items;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

TrustSources TrustSources::fromSettings(const process::Settings& settings) {
  TrustSources sources;
  if (!settings.certFile.empty()) {
    sources.files = {settings.certFile};
  } else {
    sources.files.assign(kSystemBundles.begin(), kSystemBundles.end());
  }
  if (!settings.certDirectories.empty()) {
    sources.directories = colonList(settings.certDirectories);
  } else {
    sources.directories.assign(kSystemDirectories.begin(), kSystemDirectories.end());
  }
  return sources;
}

X509_STORE* buildTrustStore(const TrustSources& sources) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  StoreBuilder builder(store);
  for (const std::string& file : sources.files) {
    if (builder.addFile(file)) break;
  }
  for (const std::string& directory : sources.directories) {
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      std::error_code typeError;
      if (entry->is_regular_file(typeError)) builder.addFile(entry->path().string());
    }
  }
  return store;
}

}  // namespace vodbridge
