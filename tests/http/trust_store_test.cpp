// SPDX-License-Identifier: MIT
// The trust store against an independent reading of the same files: the
// loop of PEM_read_bio_X509 over the first readable file and every regular
// file of the directories, which is how the store was once built. The
// certificates are compared as a set of SHA-256 fingerprints, and the store
// is asked to verify each of them.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/trust_store.h"
#include "support/test_environment.h"

namespace vodbridge::http {
namespace {

using Fingerprints = std::set<std::string>;

// Makes small certificates in memory, writes them into a temporary directory and hands the paths
// to buildTrustStore. The fixture holds three self-signed roots, A, B and C; expectSameAsTheOldWay
// compares the built store with what readTheOldWay finds in the same sources and with the letters
// a case expects. Other tests look at chain building, the machine's own certificates and threads
// sharing one store. OpenSSL objects are owned through unique_ptr with this deleter, and the raw
// pointer in a TrustStore is wrapped in a Store, which then frees it.
struct Freer {
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, Freer>;
using Store = std::unique_ptr<X509_STORE, Freer>;
using Key = std::unique_ptr<EVP_PKEY, Freer>;

// The key is the raw digest, 32 bytes for SHA-256 and not hex text. It is built with an explicit
// length because a digest may contain zero bytes.
std::string fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Gives null when the bytes do not parse. d2i_X509 moves the pointer it is given, which is a local
// one here, and does not complain of bytes left over after the certificate.
Certificate fromDer(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return Certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

std::string toDer(X509* certificate) {
  // A null pointer makes i2d_X509 allocate the output itself, so the buffer has to be given back
  // with OPENSSL_free once it is copied.
  unsigned char* bytes = nullptr;
  int length = i2d_X509(certificate, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

// With `trustedForm` the block is named TRUSTED CERTIFICATE, which the PEM case table uses as a
// block to be passed over.
std::string pem(X509* certificate, bool trustedForm = false) {
  BIO* bio = BIO_new(BIO_s_mem());
  trustedForm ? PEM_write_bio_X509_AUX(bio, certificate) : PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before BIO_free.
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

// `body` must bring its own final newline, or the END line would be joined to the last Base64
// line.
std::string pemBlock(std::string_view name, std::string_view body) {
  return "-----BEGIN " + std::string(name) + "-----\n" + std::string(body) + "-----END " + std::string(name) +
         "-----\n";
}

// The Base64 body of a PEM text, in lines of 64 letters.
std::string bodyOf(const std::string& text) {
  // The +1 steps over the newline that ends the BEGIN line. The newline before the END line stays
  // in the result, as pemBlock needs it.
  std::size_t start = text.find('\n') + 1;
  return text.substr(start, text.rfind("-----END") - start);
}

// A password of length 0 makes an encrypted block fail to read. Without this callback OpenSSL
// would ask for one on the terminal and the test would hang.
int noPassword(char*, int, int, void*) { return 0; }

// Returns 1 when the file could be opened, even if no certificate was found in it, since opening
// is what decides whether readTheOldWay goes on to the next file.
int addFileTheOldWay(const std::string& path, Fingerprints& into) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return 0;
  // Null means the end of the text or the first block that cannot be read, so nothing after a
  // broken block is found.
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, &noPassword, nullptr)) {
    into.insert(fingerprint(certificate));
    X509_free(certificate);
  }
  BIO_free(bio);
  return 1;
}

Fingerprints readTheOldWay(const TrustSources& sources) {
  Fingerprints found;
  for (const std::string& file : sources.files) {
    // The first file that opens is the only one read: for {missing, a, b} it is a, and b is never
    // looked at.
    if (addFileTheOldWay(file, found)) break;
  }
  for (const std::string& directory : sources.directories) {
    std::error_code error;
    // A missing directory sets `error` instead of throwing, and the loop below then does not run.
    std::filesystem::directory_iterator entry(directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      std::error_code typeError;
      // The check follows symbolic links, so a link to a file counts, while a broken link, a
      // directory or a pipe does not. Opening a pipe without a writer would block.
      if (entry->is_regular_file(typeError)) addFileTheOldWay(entry->path().string(), found);
    }
  }
  // Running into the end of a PEM file leaves an error in this thread's OpenSSL queue. It is
  // cleared so that buildTrustStore does not start with it.
  ERR_clear_error();
  return found;
}

// A set hides duplicates, which is why callers compare the count in `certificates` separately.
Fingerprints fingerprintsOf(X509_STORE* store) {
  Fingerprints found;
  for (const std::string& der : trustedCertificates(store)) {
    Certificate certificate = fromDer(der);
    EXPECT_TRUE(certificate) << "a trusted certificate that does not parse";
    if (certificate) found.insert(fingerprint(certificate.get()));
  }
  return found;
}

// Whether `store` accepts a chain of `certificate` (above it `untrusted`).
bool verifies(X509_STORE* store, X509* certificate, std::vector<X509*> untrusted = {}) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  STACK_OF(X509)* chain = sk_X509_new_null();
  // The stack borrows the certificates without taking a reference, and sk_X509_free later frees
  // the stack alone.
  for (X509* each : untrusted) sk_X509_push(chain, each);
  X509_STORE_CTX_init(context, store, certificate, chain);
  // Adds to the flags the context took from the store. Validity dates are ignored, so an expired
  // system root does not fail the test.
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(context), X509_V_FLAG_NO_CHECK_TIME);
  // The result can be negative as well as 0 on failure, so only 1 counts as verified.
  const bool verified = X509_verify_cert(context) == 1;
  // The context goes first because it still points at `chain`.
  X509_STORE_CTX_free(context);
  sk_X509_free(chain);
  return verified;
}

Key newKey() { return Key(EVP_EC_gen("P-256")); }

enum class Kind { kAuthority, kServer };

// `value` is worked out from what the certificates in `context` hold at this moment, so the order
// of calls in makeCertificate matters.
void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// A certificate for `commonName` with `key`, signed by `issuer` with
// `issuerKey` (by itself when null), with key identifiers as CAs give them.
Certificate makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer = nullptr,
                            EVP_PKEY* issuerKey = nullptr, long serial = 1, Kind kind = Kind::kAuthority) {
  Certificate certificate(X509_new());
  // Extensions are allowed in version 3 certificates only.
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from an hour ago until a day from now, in seconds relative to the current time.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  // This points into the certificate, so adding the entry changes the subject in place.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // The name is copied, so a self-signed certificate must have its subject filled in by now.
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  // Must come before the subject key identifier, whose "hash" is taken from this key.
  X509_set_pubkey(certificate.get(), key);
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
  addExtension(certificate.get(), &context, NID_basic_constraints,
               kind == Kind::kAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // Must come before the authority key identifier: a self-signed certificate is its own issuer in
  // `context`, and "keyid:always" fails when the issuer has no subject key identifier.
  addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
  addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");
  // Signed last, because the signature covers all the fields and extensions set above.
  X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return certificate;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test has new keys and new roots. The subjects are "Test root
  // A", "Test root B" and "Test root C".
  void SetUp() override {
    for (const char* name : {"A", "B", "C"}) {
      keys_[name] = newKey();
      certificates_[name] = makeCertificate(std::string("Test root ") + name, keys_[name].get());
    }
  }

  // The map keeps ownership. An unknown name throws from at().
  X509* certificate(const std::string& name) { return certificates_.at(name).get(); }
  std::string pemOf(const std::string& name) { return pem(certificate(name)); }

  Fingerprints fingerprintsNamed(const std::vector<std::string>& names) {
    Fingerprints out;
    for (const std::string& name : names) out.insert(fingerprint(certificate(name)));
    return out;
  }

  // Builds from `sources` and checks the store against the old reading, and
  // that reading against the certificates named `expected`.
  void expectSameAsTheOldWay(const TrustSources& sources, const std::vector<std::string>& expected,
                             const std::string& what) {
    const Fingerprints old = readTheOldWay(sources);
    TrustStore built = buildTrustStore(sources);
    // Leaves this helper only; the calling test goes on with its next case.
    ASSERT_NE(built.store, nullptr) << what;
    Store store(built.store);
    EXPECT_EQ(fingerprintsOf(store.get()), old) << what;
    // The count is of distinct certificates: a file with A twice must give 1.
    EXPECT_EQ(built.certificates, old.size()) << what;
    EXPECT_EQ(old, fingerprintsNamed(expected)) << what;
    // All three roots are tried, not just the expected ones. Each is self-signed, so it must
    // verify exactly when the store holds it, and the absent ones must be refused.
    for (const auto& [name, each] : certificates_) {
      EXPECT_EQ(verifies(store.get(), each.get()), old.contains(fingerprint(each.get()))) << what << ": " << name;
    }
  }

  testsupport::TempDir directory_;
  // Kept after the roots are made so that tests can sign leaves with them or write one into a
  // file.
  std::map<std::string, Key> keys_;
  std::map<std::string, Certificate> certificates_;
};

// Texts where a reader of its own could part ways with OpenSSL's.
TEST_F(TrustStoreTest, PemTextsReadAsOpenSslReadsThem) {
  const std::string a = pemOf("A"), b = pemOf("B"), c = pemOf("C");
  const std::string aBody = bodyOf(a), bBody = bodyOf(b);
  auto crlf = [](std::string text) {
    // After the insertion `at` is on the "\r", so 2 steps past "\r\n". A smaller step would find
    // the same newline again without end.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    return text;
  };
  auto oneLine = [](std::string body) {
    std::erase(body, '\n');
    return body + "\n";
  };
  auto withBlanksAfterEachLine = [](std::string text) {
    // Two characters are inserted here, so the step past the newline is 3.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 3) text.insert(at, " \t");
    return text;
  };
  // The block made from this holds B and four extra bytes. Its case expects B, since a reader that
  // failed on the extra bytes would stop there and find nothing.
  const std::string derWithJunk = toDer(certificate("B")) + "junk";
  // Base64 gives 4 letters for every 3 bytes, rounded up: 400 bytes need (402 / 3) * 4 = 536.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator, and
  // returns the length without it.
  std::string junkBody(((derWithJunk.size() + 2) / 3) * 4, '\0');
  junkBody.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(junkBody.data()),
                                                           reinterpret_cast<const unsigned char*>(derWithJunk.data()),
                                                           static_cast<int>(derWithJunk.size()))));
  std::string keyPem;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and needs no password.
    PEM_write_bio_PrivateKey(bio, keys_["C"].get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    keyPem.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
  }
  const std::string derFile = toDer(certificate("A"));
  // 251 letters x and "abc" make 254 characters, so a reader that takes 254 at a time finds the
  // BEGIN at the start of its next piece.
  const std::string longLine = std::string(254 - 3, 'x') + "abc" + a;  // a BEGIN where the reader cuts the line
  // Grows just past 16 MiB (16 << 20 = 16777216 bytes), so both certificates stand behind more
  // text than that.
  std::string manyLines;
  while (manyLines.size() <= (std::size_t{16} << 20)) manyLines += "# a comment line of a very large file\n";

  // `expected` holds the letters of the roots that must be found; an empty list means the store is
  // built but holds nothing.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  // Most failing blocks have a good certificate after them. Its absence from `expected` shows that
  // reading stopped at the failure instead of skipping it.
  const Case cases[] = {
      {"one certificate", a, {"A"}},
      {"several in one file", a + b + c, {"A", "B", "C"}},
      {"text before, between and after the blocks",
       "# A bundle\nsubject=CN = Test root A\n" + a + "\nBag Attributes: none\n" + b + "trailing words\n",
       {"A", "B"}},
      {"CRLF line ends", crlf(a + b), {"A", "B"}},
      {"blanks at the ends of lines", withBlanksAfterEachLine(a + b), {"A", "B"}},
      {"no newline after the last END line", a + b.substr(0, b.size() - 1), {"A", "B"}},
      {"a byte-order mark before the first block", "\xEF\xBB\xBF" + a + b, {"A", "B"}},
      {"the old X509 CERTIFICATE name", pemBlock("X509 CERTIFICATE", aBody), {"A"}},
      {"a TRUSTED CERTIFICATE is passed over", pem(certificate("A"), true) + b, {"B"}},
      {"a private key between certificates", a + keyPem + b, {"A", "B"}},
      {"the same certificate twice", a + a, {"A"}},
      {"a DER file", derFile, {}},
      {"an empty file", "", {}},
      {"a broken Base64 block ends the file", a + pemBlock("CERTIFICATE", "AAA*\n") + b, {"A"}},
      {"a broken key block ends the file", a + pemBlock("PRIVATE KEY", "AAA*\n") + b, {"A"}},
      {"Base64 that is no certificate ends the file", a + pemBlock("CERTIFICATE", "AAAA\n") + b, {"A"}},
      {"an END line of another name ends the file",
       a + "-----BEGIN CERTIFICATE-----\n" + bBody + "-----END X509 CRL-----\n" + c, {"A"}},
      {"words after the END line's dashes", a + "-----BEGIN CERTIFICATE-----\n" + bBody + "-----END CERTIFICATE----- B\n" + c,
       {"A"}},
      {"a last block cut short", a + b.substr(0, b.size() / 2), {"A"}},
      {"an encrypted block ends the file, asking no one",
       a + pemBlock("CERTIFICATE", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n" +
                                       bBody) + c,
       {"A"}},
      {"a header line ends the file", pemBlock("CERTIFICATE", "Comment: root A\n\n" + aBody) + b, {}},
      {"a blank line after BEGIN", pemBlock("CERTIFICATE", "\n" + aBody) + b, {"A", "B"}},
      {"a blank line inside the Base64 ends the file",
       pemBlock("CERTIFICATE", aBody.substr(0, 65) + "\n" + aBody.substr(65)) + b, {}},
      {"the Base64 on one long line", pemBlock("CERTIFICATE", oneLine(aBody)) + b, {"A", "B"}},
      {"lines of 76 letters", pemBlock("CERTIFICATE", [&] {
         std::string flat = oneLine(aBody), out;
         // Drops the newline oneLine added, which would otherwise leave a blank line at the end of
         // the Base64.
         flat.pop_back();
         for (std::size_t at = 0; at < flat.size(); at += 76) out += flat.substr(at, 76) + "\n";
         return out;
       }()) + b,
       {"A", "B"}},
      {"blanks inside a Base64 line", pemBlock("CERTIFICATE", " " + aBody.substr(0, 10) + " " + aBody.substr(10)) + b,
       {"A", "B"}},
      {"a BEGIN line where the reader cuts a long line", longLine + b, {"A", "B"}},
      {"a NUL byte ends a line as the reader sees it",
       "-----BEGIN CERTIFICATE" + std::string(3, '\0') + "-----\n" + aBody + "-----END CERTIFICATE-----\n" + b +
           pemBlock("CERTIFICATE", aBody.substr(0, 10) + '\0' + aBody.substr(10)) + c,
       {"B"}},
      {"a line that starts with a NUL byte ends the file", a + std::string(1, '\0') + "junk\n" + b, {"A"}},
      {"a file too large to hold, read line by line", manyLines + a + b, {"A", "B"}},
      {"bytes after the certificate inside the Base64", pemBlock("CERTIFICATE", junkBody + "\n") + b, {"B"}},
  };
  for (const Case& c : cases) {
    // Each case replaces the same file, so the text of an earlier one must not remain.
    directory_.write("case.pem", c.text);
    expectSameAsTheOldWay({{directory_.file("case.pem")}, {}}, c.expected, c.name);
  }
}

TEST_F(TrustStoreTest, WhichFilesAndDirectoriesAreRead) {
  namespace fs = std::filesystem;
  directory_.write("a.pem", pemOf("A"));
  directory_.write("b.pem", pemOf("B"));
  directory_.write("c.pem", pemOf("C"));
  const std::string missing = directory_.file("missing.pem");

  fs::create_directories(directory_.file("certs/sub"));
  directory_.write("certs/b.pem", pemOf("B"));
  directory_.write("certs/sub/c.pem", pemOf("C"));       // not descended into
  directory_.write("certs/.hidden.pem", pemOf("A"));     // read like any other
  // A relative target is resolved from the link's own directory, so this is certs/b.pem and adds
  // no further certificate.
  fs::create_symlink("b.pem", directory_.file("certs/1a2b3c4d.0"));  // a hash link: the same file
  fs::create_symlink("nowhere.pem", directory_.file("certs/broken.pem"));
  fs::create_directories(directory_.file("links"));
  fs::create_symlink(directory_.file("c.pem"), directory_.file("links/c.pem"));  // followed out of the directory
  fs::create_symlink("../a.pem", directory_.file("links/a.pem"));
  fs::create_symlink(directory_.file("certs/sub"), directory_.file("links/sub"));
  ASSERT_EQ(mkfifo(directory_.file("links/fifo").c_str(), 0600), 0);  // neither read nor waited for
  fs::create_directories(directory_.file("empty"));

  struct Case {
    const char* name;
    TrustSources sources;
    std::vector<std::string> expected;
  };
  // The order of `files` matters, as the first one that opens ends the search; every entry of
  // `directories` is read.
  const Case cases[] = {
      {"the first readable file only", {{missing, directory_.file("a.pem"), directory_.file("b.pem")}, {}}, {"A"}},
      {"a directory as the file is read as empty, and chosen", {{directory_.file("empty"), directory_.file("a.pem")}, {}},
       {}},
      {"no readable file", {{missing}, {}}, {}},
      {"every regular file of a directory, not below it", {{}, {directory_.file("certs")}}, {"A", "B"}},
      {"links followed, broken ones, directories and pipes passed over", {{}, {directory_.file("links")}},
       {"A", "C"}},
      {"the file and the directory together", {{directory_.file("c.pem")}, {directory_.file("certs")}},
       {"A", "B", "C"}},
      {"a file that is in the directory too", {{directory_.file("certs/b.pem")}, {directory_.file("certs")}},
       {"A", "B"}},
      {"several directories, missing ones passed over",
       {{}, {directory_.file("empty"), missing, directory_.file("certs"), directory_.file("links")}},
       {"A", "B", "C"}},
  };
  for (const Case& c : cases) expectSameAsTheOldWay(c.sources, c.expected, c.name);

  // A pipe as the file (a shell's <(...)) is read to its end.
  const std::string pipe = directory_.file("pipe.pem");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string written = pemOf("A") + pemOf("B");
  // Opening a pipe for writing waits for a reader, so it needs its own thread. The temporary
  // stream closes at the end of the statement, which gives the reader its end of file.
  std::thread writer([&] { std::ofstream(pipe) << written; });
  // Built directly and not through expectSameAsTheOldWay, because the contents of a pipe can be
  // read only once.
  TrustStore piped = buildTrustStore({{pipe}, {}});
  writer.join();
  Store pipedStore(piped.store);
  EXPECT_EQ(fingerprintsOf(pipedStore.get()), fingerprintsNamed({"A", "B"}));

  // A file the process may not read adds nothing (root reads it anyway).
  if (geteuid() != 0) {
    directory_.write("locked.pem", pemOf("A"));
    fs::permissions(directory_.file("locked.pem"), fs::perms::none);
    expectSameAsTheOldWay({{directory_.file("locked.pem"), directory_.file("b.pem")}, {}}, {"B"}, "an unreadable file");
    expectSameAsTheOldWay({{}, {directory_.file("certs"), directory_.file("locked.pem")}}, {"A", "B"},
                          "an unreadable file in a directory");
  }
}

// Several roots of one name: a chain finds the one whose key signed it, and a
// certificate the store holds ends a chain wherever it stands.
TEST_F(TrustStoreTest, ChainsEndAtTheRightCertificate) {
  Key otherKey = newKey(), leafKey = newKey(), intermediateKey = newKey();
  // Has the subject of root A but another key, so a lookup by issuer name finds two candidates.
  Certificate sameNameRoot = makeCertificate("Test root A", otherKey.get(), nullptr, nullptr, 2);
  Certificate intermediate = makeCertificate("Test intermediate", intermediateKey.get(), sameNameRoot.get(), otherKey.get());
  Certificate leaf = makeCertificate("leaf", leafKey.get(), intermediate.get(), intermediateKey.get(), 3, Kind::kServer);
  // A comes first in the file, so taking the first root with a matching name would try the wrong
  // key.
  directory_.write("roots.pem", pemOf("A") + pem(sameNameRoot.get()));
  directory_.write("intermediate.pem", pem(intermediate.get()));

  TrustStore roots = buildTrustStore({{directory_.file("roots.pem")}, {}});
  Store rootStore(roots.store);
  EXPECT_EQ(roots.certificates, 2u);
  EXPECT_TRUE(verifies(rootStore.get(), leaf.get(), {intermediate.get()}));
  EXPECT_FALSE(verifies(rootStore.get(), leaf.get())) << "no intermediate, no chain";

  TrustStore partial = buildTrustStore({{directory_.file("intermediate.pem")}, {}});
  Store partialStore(partial.store);
  // The intermediate is not self-signed and verifies() sets no flag for partial chains, so
  // accepting it as the end depends on how the store was set up.
  EXPECT_TRUE(verifies(partialStore.get(), leaf.get())) << "the trusted intermediate ends the chain";
  EXPECT_FALSE(verifies(partialStore.get(), certificate("A")));
}

// This machine's own certificates, as a host without SSL_CERT_FILE or
// SSL_CERT_DIR trusts them.
TEST_F(TrustStoreTest, TheSystemCertificatesAsTheOldReadingFindsThem) {
  const TrustSources system = TrustSources::fromSettings(process::Settings{});
  const Fingerprints old = readTheOldWay(system);
  TrustStore built = buildTrustStore(system);
  ASSERT_NE(built.store, nullptr);
  Store store(built.store);
  EXPECT_EQ(fingerprintsOf(store.get()), old);
  EXPECT_EQ(built.certificates, old.size());
  // Failures are counted and reported once. A machine without certificates passes, with both sets
  // empty.
  int unverified = 0;
  for (const std::string& der : trustedCertificates(store.get())) {
    Certificate certificate = fromDer(der);
    if (!verifies(store.get(), certificate.get())) ++unverified;
  }
  EXPECT_EQ(unverified, 0) << "of " << old.size() << " certificates";
}

// Threads whose chains ask for the same certificates at once, the first
// time: each gets its answer. (Each thread has certificates of its own to
// verify, as each connection has.)
TEST_F(TrustStoreTest, ConcurrentFirstLookups) {
  std::string bundle;
  std::vector<std::string> leaves;  // DER
  for (const auto& [name, root] : certificates_) {
    bundle += pem(root.get());
    // Three roots with four leaves each make 12 leaves. Serials 10 to 13 are unique under each
    // root.
    for (int i = 0; i < 4; ++i) {
      Key leafKey = newKey();
      leaves.push_back(toDer(makeCertificate("leaf " + name + std::to_string(i), leafKey.get(), root.get(),
                                             keys_[name].get(), 10 + i, Kind::kServer)
                                 .get()));
    }
  }
  Key strangerKey = newKey();
  // Self-signed and left out of the bundle, so every thread must see it refused.
  const std::string stranger = toDer(makeCertificate("stranger", strangerKey.get()).get());
  directory_.write("bundle.pem", bundle);
  TrustStore built = buildTrustStore({{directory_.file("bundle.pem")}, {}});
  Store store(built.store);

  constexpr int kThreads = 8;
  // Threads wait here until all eight have parsed their certificates, so that their first lookups
  // in the store overlap.
  std::barrier start(kThreads);
  // Each thread writes only its own element, so no lock is needed.
  std::vector<int> verified(kThreads, 0), refused(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it; the rest is captured by reference and lives until
    // the joins below.
    threads.emplace_back([&, t] {
      std::vector<Certificate> mine;
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        // Each thread starts at a different leaf: 0 to 3 begin with leaves of A and 4 to 7 with
        // leaves of B, so several ask for the same root at once.
        mine.push_back(fromDer(leaves[(i + static_cast<std::size_t>(t)) % leaves.size()]));
      }
      Certificate strangerOfMine = fromDer(stranger);
      start.arrive_and_wait();
      for (const Certificate& leaf : mine) verified[t] += verifies(store.get(), leaf.get());
      refused[t] += !verifies(store.get(), strangerOfMine.get());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(verified[t], static_cast<int>(leaves.size())) << "thread " << t;
    EXPECT_EQ(refused[t], 1) << "thread " << t;
  }
}

}  // namespace
}  // namespace vodbridge::http
