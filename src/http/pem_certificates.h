// SPDX-License-Identifier: MIT
#pragma once
// The certificates of a PEM text, found as OpenSSL's own reader of
// certificate files finds them (a loop of PEM_read_bio_X509), but without
// parsing them: blocks named CERTIFICATE or X509 CERTIFICATE are taken, any
// other block (a key, a CRL, a TRUSTED CERTIFICATE) is passed over, text
// between blocks is ignored, and the first block that reader would fail on
// ends the reading, the rest of the text adding nothing.

#include <openssl/bio.h>

#include <functional>
#include <string_view>

namespace vodbridge::http {

// Called with the DER bytes of each certificate block in turn (valid only
// during the call); returns false for bytes that are no certificate, which
// ends the reading as a block that cannot be read does.
using CertificateTaker = std::function<bool(std::string_view der)>;

void forEachPemCertificate(std::string_view text, const CertificateTaker& take);

// The same over a stream read line by line (a file too large to hold, a
// pipe), at OpenSSL's pace.
void forEachPemCertificate(BIO* stream, const CertificateTaker& take);

}  // namespace vodbridge::http
