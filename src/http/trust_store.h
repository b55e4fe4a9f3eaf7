// SPDX-License-Identifier: MIT
#pragma once
// The certificates that server chains are verified against.

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "process/settings.h"

namespace vodbridge {

// Where the trusted certificates are read from.
struct TrustSources {
  std::vector<std::string> files;        // the first readable one is used
  std::vector<std::string> directories;  // every regular file in each is used

  // SSL_CERT_FILE (one file) or the system bundles, and SSL_CERT_DIR (a
  // colon-separated list) or the system certificate directories.
  static TrustSources fromSettings(const process::Settings& settings);
};

// Every PEM certificate in the sources, each once, in one store that accepts
// a chain ending at any of them. The caller owns the store. Files that cannot
// be read or hold no PEM certificate add nothing.
X509_STORE* buildTrustStore(const TrustSources& sources);

}  // namespace vodbridge
