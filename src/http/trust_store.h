// SPDX-License-Identifier: MIT
#pragma once
// The certificates that server chains are verified against.

#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

#include "process/settings.h"

namespace vodbridge::http {

// Where the trusted certificates are read from.
struct TrustSources {
  std::vector<std::string> files;        // the first readable one is used
  std::vector<std::string> directories;  // every regular file in each is used

  // SSL_CERT_FILE (one file) or the system bundles, and SSL_CERT_DIR (a
  // colon-separated list) or the system certificate directories.
  static TrustSources fromSettings(const process::Settings& settings);
};

// The certificates of the sources, each once, in one store that accepts a
// chain ending at any of them: every PEM certificate of the first readable
// file and of every regular file in the directories (a file reached by
// several names is read once). Files that cannot be read or hold no PEM
// certificate add nothing; the certificates of a file end at its first
// block that is unreadable or no certificate. The store parses each
// certificate when a chain first asks for its subject, so it is ready long
// before all of them could be parsed.
struct TrustStore {
  X509_STORE* store = nullptr;   // the caller's, to X509_STORE_free; null if none could be made
  std::size_t certificates = 0;  // how many distinct certificates it trusts
};
TrustStore buildTrustStore(const TrustSources& sources);

// The DER encodings of the certificates a store from buildTrustStore
// trusts, in no particular order.
std::vector<std::string> trustedCertificates(X509_STORE* store);

}  // namespace vodbridge::http
