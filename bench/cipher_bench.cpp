// core_encrypt / core_decrypt against the floor: the bare OpenSSL calls
// (EVP AES-256-CBC with its own padding, EVP Base64 block codec) on the same
// data, with the result in a fresh string as the export must produce it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "key.h"
#include "vodbridge.h"

namespace {

const unsigned char kIv[16] = {};

std::string text(std::size_t size) {
  std::string t(size, '\0');
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>('a' + i % 26);
  return t;
}

std::string floorEncrypt(const EVP_CIPHER* cipher, const std::string& plain) {
  std::string raw(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex2(ctx, cipher, vodbridge::kCipherKey, kIv, nullptr);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(raw.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(raw.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  std::string out((n + m + 2) / 3 * 4 + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(raw.data()), n + m);
  out.pop_back();
  return out;
}

std::string floorDecrypt(const EVP_CIPHER* cipher, const std::string& base64) {
  std::string raw(base64.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                               reinterpret_cast<const unsigned char*>(base64.data()),
                               static_cast<int>(base64.size()));
  while (length > 0 && base64[base64.size() - (raw.size() - length) - 1] == '=') --length;
  length -= length % 16;
  std::string out(length, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_DecryptInit_ex2(ctx, cipher, vodbridge::kCipherKey, kIv, nullptr);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(raw.data()), length);
  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

const EVP_CIPHER* fetchedCipher() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

void BM_core_encrypt(benchmark::State& state) {
  std::string plain = text(state.range(0));
  for (auto _ : state) {
    char* reply = core_encrypt(plain.data());
    benchmark::DoNotOptimize(reply);
    free_ptr(reply);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_floor_encrypt(benchmark::State& state) {
  std::string plain = text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(floorEncrypt(fetchedCipher(), plain));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_core_decrypt(benchmark::State& state) {
  std::string plain = text(state.range(0));
  char* cipher = core_encrypt(plain.data());
  for (auto _ : state) {
    char* reply = core_decrypt(cipher);
    benchmark::DoNotOptimize(reply);
    free_ptr(reply);
  }
  free_ptr(cipher);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_floor_decrypt(benchmark::State& state) {
  std::string plain = text(state.range(0));
  const std::string cipher = floorEncrypt(fetchedCipher(), plain);
  if (floorDecrypt(fetchedCipher(), cipher) != plain) state.SkipWithError("floor is wrong");
  for (auto _ : state) benchmark::DoNotOptimize(floorDecrypt(fetchedCipher(), cipher));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define SIZES Arg(64)->Arg(1024)->Arg(64 * 1024)
BENCHMARK(BM_core_encrypt)->SIZES;
BENCHMARK(BM_floor_encrypt)->SIZES;
BENCHMARK(BM_core_decrypt)->SIZES;
BENCHMARK(BM_floor_decrypt)->SIZES;

}  // namespace

BENCHMARK_MAIN();
