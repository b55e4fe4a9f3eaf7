// SPDX-License-Identifier: MIT
#include "http/certificate_names.h"

#include <openssl/x509v3.h>

namespace vodbridge::http {
namespace {

// OpenSSL checks no host names itself here (curl matches them after the
// handshake), so this code can stand for the refusal alone.
constexpr int kRefusal = X509_V_ERR_HOSTNAME_MISMATCH;

bool hasDnsOrIpAltName(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// Called for each certificate of the chain, the peer's own last (depth 0).
int verifyPeer(int preverified, X509_STORE_CTX* store) {
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  if (hasDnsOrIpAltName(X509_STORE_CTX_get_current_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, kRefusal);
  return 0;
}

}  // namespace

void requireSubjectAltNames(SSL_CTX* context) {
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &verifyPeer);
}

bool refusedForMissingSubjectAltName(long verifyResult) { return verifyResult == kRefusal; }

}  // namespace vodbridge::http
