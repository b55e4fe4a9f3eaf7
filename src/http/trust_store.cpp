// SPDX-License-Identifier: MIT
#include "http/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "http/pem_certificates.h"

namespace vodbridge::http {
namespace {

constexpr std::array kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::array kSystemDirectories = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Files up to this size are read whole; larger ones (and pipes) line by line.
constexpr off_t kWholeFileLimit = off_t{16} << 20;

// OpenSSL without its providers: a certificate parsed here has no usable
// key, but parsing skips the search for a key decoder, which is most of the
// cost of parsing a certificate.
OSSL_LIB_CTX* keylessContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    // The null provider keeps the default one from loading in its place.
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
      OSSL_LIB_CTX_free(made);
      made = nullptr;
    }
    return made;  // never freed
  }();
  return context;
}

// The trusted certificates as DER and subject, each parsed in full (with its
// key) when a chain first asks for its subject.
class CertificateIndex {
 public:
  CertificateIndex() = default;
  CertificateIndex(const CertificateIndex&) = delete;
  CertificateIndex& operator=(const CertificateIndex&) = delete;

  // Adds the certificate `der` starts with unless it is there already;
  // false when `der` starts with no certificate.
  bool add(std::string_view der) {
    if (known_.contains(der)) return true;
    OSSL_LIB_CTX* context = keylessContext();
    if (context == nullptr) return false;
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = start;
    Certificate keyless(reinterpret_cast<X509*>(
        ASN1_item_d2i_ex(nullptr, &end, static_cast<long>(der.size()), ASN1_ITEM_rptr(X509), context, nullptr)));
    if (keyless == nullptr) return false;
    // Bytes after the certificate are not part of it.
    der = der.substr(0, static_cast<std::size_t>(end - start));
    if (known_.contains(der)) return true;
    entries_.push_back(Entry{std::string(der), std::move(keyless), nullptr});
    try {
      known_.insert(entries_.back().der);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
    return true;
  }

  std::size_t size() const { return entries_.size(); }

  std::vector<std::string> certificates() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries_) out.push_back(entry.der);
    return out;
  }

  // Parses the certificates named `subject` not parsed yet into `store`;
  // one of them, held by the store, or null when none is.
  X509* load(const X509_NAME* subject, X509_STORE* store) {
    // Taken only within a TLS set-up, which a fork waits for.
    std::lock_guard lock(loading_);
    X509* first = nullptr;
    for (Entry& entry : entries_) {
      if (X509_NAME_cmp(X509_get_subject_name(entry.keyless.get()), subject) != 0) continue;
      if (entry.parsed == nullptr) {
        const auto* der = reinterpret_cast<const unsigned char*>(entry.der.data());
        Certificate parsed(d2i_X509(nullptr, &der, static_cast<long>(entry.der.size())));
        if (parsed == nullptr) continue;
        X509_check_purpose(parsed.get(), -1, 0);  // its extensions read now, before threads share it
        if (X509_STORE_add_cert(store, parsed.get()) != 1) continue;
        entry.parsed = std::move(parsed);
      }
      if (first == nullptr) first = entry.parsed.get();
    }
    return first;
  }

 private:
  struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  using Certificate = std::unique_ptr<X509, CertificateFree>;
  struct Entry {
    std::string der;
    Certificate keyless;  // for its subject
    Certificate parsed;   // guarded by loading_
  };
  std::deque<Entry> entries_;                   // fixed once the store is built
  std::unordered_set<std::string_view> known_;  // the entries' DER
  std::mutex loading_;
};

// The store's one lookup: certificates from the index, by subject.
int findBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject,
                  X509_OBJECT* found) noexcept {
  auto* index = static_cast<CertificateIndex*>(X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || index == nullptr) return 0;
  X509* certificate = nullptr;
  try {
    certificate = index->load(subject, X509_LOOKUP_get_store(lookup));
  } catch (...) {
    return 0;
  }
  // The caller takes a reference of its own to what is found: `found`
  // holds the store's without one, as OpenSSL's own lookups do.
  if (certificate == nullptr || X509_OBJECT_set1_X509(found, certificate) != 1) return 0;
  X509_free(certificate);
  return 1;
}

void freeIndex(X509_LOOKUP* lookup) noexcept {
  delete static_cast<CertificateIndex*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* indexLookup() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("trusted certificates, parsed when asked for");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(made, &findBySubject);
      X509_LOOKUP_meth_set_free(made, &freeIndex);
    }
    return made;  // never freed: stores use it to their end
  }();
  return method;
}

// Reads every certificate of the file open at `descriptor` into the index.
void readCertificates(int descriptor, std::string& buffer, CertificateIndex& index) {
  const CertificateTaker take = [&index](std::string_view der) { return index.add(der); };
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kWholeFileLimit) {
    // One read for the whole file, unless it grows meanwhile. The buffer
    // only grows, from file to file.
    std::size_t length = 0;
    if (buffer.size() <= static_cast<std::size_t>(status.st_size))
      buffer.resize(static_cast<std::size_t>(status.st_size) + 1);
    for (;;) {
      if (length == buffer.size()) buffer.resize(buffer.size() * 2);
      ssize_t got = ::read(descriptor, buffer.data() + length, buffer.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    forEachPemCertificate(std::string_view(buffer).substr(0, length), take);
    return;
  }
  BIO* file = BIO_new_fd(descriptor, BIO_NOCLOSE);
  BIO* buffered = file != nullptr ? BIO_new(BIO_f_buffer()) : nullptr;
  if (buffered == nullptr) {
    BIO_free(file);
    return;
  }
  BIO* stream = BIO_push(buffered, file);
  try {
    forEachPemCertificate(stream, take);
  } catch (...) {
    BIO_free_all(stream);
    throw;
  }
  BIO_free_all(stream);
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Whether `entry` is a symbolic link to a name in its own directory (as
// the hash links c_rehash makes are): that entry is read on its own, or is
// missing, and this one adds nothing either way.
bool namesAnotherEntry(int directory, const dirent& entry) {
  if (entry.d_type != DT_LNK) return false;
  char target[256];
  const ssize_t length = readlinkat(directory, entry.d_name, target, sizeof target);
  return length > 0 && static_cast<std::size_t>(length) < sizeof target &&
         std::memchr(target, '/', static_cast<std::size_t>(length)) == nullptr;
}

// The sources' certificates, each file read once however many names it has.
class SourceReader {
 public:
  explicit SourceReader(CertificateIndex& index) : index_(index) {}

  // False when `path` cannot be opened.
  bool readFile(const std::string& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return false;
    struct stat status {};
    if (fstat(file.get(), &status) == 0) seen_.insert({status.st_dev, status.st_ino});
    readCertificates(file.get(), buffer_, index_);
    return true;
  }

  // Every regular file in `path`, symbolic links followed.
  void readDirectory(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return;
    try {
      while (const dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || namesAnotherEntry(dirfd(directory), *entry)) continue;
        struct stat status {};
        if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
        if (!seen_.insert({status.st_dev, status.st_ino}).second) continue;
        Descriptor file(::openat(dirfd(directory), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (file.get() >= 0) readCertificates(file.get(), buffer_, index_);
      }
    } catch (...) {
      closedir(directory);
      throw;
    }
    closedir(directory);
  }

 private:
  CertificateIndex& index_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::string buffer_;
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

TrustStore buildTrustStore(const TrustSources& sources) {
  auto index = std::make_unique<CertificateIndex>();
  SourceReader reader(*index);
  for (const std::string& file : sources.files) {
    if (reader.readFile(file)) break;
  }
  for (const std::string& directory : sources.directories) reader.readDirectory(directory);

  X509_LOOKUP_METHOD* method = indexLookup();
  X509_STORE* store = method != nullptr ? X509_STORE_new() : nullptr;
  if (store == nullptr) return {};
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) {
    X509_STORE_free(store);
    return {};
  }
  const std::size_t certificates = index->size();
  index.release();  // the lookup's now
  return {store, certificates};
}

std::vector<std::string> trustedCertificates(X509_STORE* store) {
  X509_LOOKUP_METHOD* method = indexLookup();
  // Finds the store's lookup of this method; it has one from its making.
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  auto* index = lookup != nullptr ? static_cast<CertificateIndex*>(X509_LOOKUP_get_method_data(lookup)) : nullptr;
  return index != nullptr ? index->certificates() : std::vector<std::string>{};
}

}  // namespace vodbridge::http
