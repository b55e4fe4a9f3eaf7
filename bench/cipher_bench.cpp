// SPDX-License-Identifier: MIT
// core_encrypt / core_decrypt against a fast floor: AES-256-CBC on keyed
// contexts kept per thread (vector reset per call, one EVP_Cipher over the
// padded text) and the library's Base64 codec, taking a C string and giving
// the result in a fresh malloc block as the exports must, with no checks
// beyond the codec's own. Rows at 64 B, 1 KiB and 64 KiB of text, on 1 and 8
// threads; items/s is calls per second over all threads. BM_decrypt_address
// is what get_url and api_json spend on their address. BM_base64_* time the
// codec alone, BM_table_* its table loops alone, BM_openssl_* OpenSSL's block
// codec.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "cipher/key.h"
#include "text/base64.h"
#include "text/base64_kernels.h"
#include "vodbridge.h"

namespace {

namespace b64 = vodbridge::text::base64;

// One AES block long. CBC chains its first block with this vector, so keying and each later reset
// pass the same one, and the comparison in BM_floor_encrypt holds only while the library starts
// from it too.
const unsigned char kZeroIv[16] = {};

// Cycles through the alphabet, so the text holds no NUL byte and a C string reader sees its full
// size. Equal sizes give equal text, which lets callers build it again instead of keeping a copy.
std::string text(std::size_t size) {
  std::string t(size, '\0');
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>('a' + i % 26);
  return t;
}

unsigned char* bytesOf(void* p) { return static_cast<unsigned char*>(p); }

// The floor's contexts: keyed once per thread, freed with it.
struct FloorContexts {
  // Both members are made before the constructor's body runs, which then only has to key them.
  EVP_CIPHER_CTX* encrypting = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypting = EVP_CIPHER_CTX_new();
  FloorContexts() {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_EncryptInit_ex2(encrypting, cipher, vodbridge::cipher::kCipherKey, kZeroIv, nullptr);
    // Each direction has its own context because AES decryption uses a different key schedule; a
    // shared one would need keying again at each change of direction.
    EVP_DecryptInit_ex2(decrypting, cipher, vodbridge::cipher::kCipherKey, kZeroIv, nullptr);
    // The contexts hold their own references to the fetched cipher, so this gives up only the
    // constructor's.
    EVP_CIPHER_free(cipher);
  }
  ~FloorContexts() {
    EVP_CIPHER_CTX_free(encrypting);
    EVP_CIPHER_CTX_free(decrypting);
  }
};
// Built at a thread's first use. The check calls ahead of the floor's timed loops trigger that, so
// keying stays out of the figures, and no two threads share a context.
thread_local FloorContexts floorContexts;

char* floorEncrypt(const char* text) {
  const std::string_view plain(text);
  EVP_CIPHER_CTX* ctx = floorContexts.encrypting;
  // Null cipher and key keep the key schedule and reset only the vector. Without this, CBC would
  // chain on from the last block of the previous call and equal texts would give different
  // replies.
  EVP_CipherInit_ex2(ctx, nullptr, nullptr, kZeroIv, 1, nullptr);
  // PKCS#7 adds 1 to 16 bytes, so a text that already fills its blocks gains a whole one: 64 bytes
  // become 80, while 60 become 64.
  const std::size_t padded = plain.size() / 16 * 16 + 16;
  // Keeps its capacity between calls, so repeated calls of one size allocate only the reply.
  static thread_local std::string raw;
  raw.resize(padded);
  std::memcpy(raw.data(), plain.data(), plain.size());
  // Each padding byte holds the padding's length, which floorDecrypt reads back from the last
  // byte.
  std::memset(raw.data() + plain.size(), static_cast<int>(padded - plain.size()), padded - plain.size());
  // Works in place on whole blocks and adds no padding of its own, which is why the padding is
  // written by hand above.
  EVP_Cipher(ctx, bytesOf(raw.data()), bytesOf(raw.data()), static_cast<unsigned>(padded));
  char* reply = static_cast<char*>(std::malloc(b64::encodedLength(padded) + 1));
  b64::encode(bytesOf(raw.data()), padded, reply);
  reply[b64::encodedLength(padded)] = '\0';
  return reply;
}

// Takes a C string, as the export does, so it too has to find the length.
char* floorDecrypt(const char* cipherText) {
  const std::string_view base64(cipherText);
  // Holds the decoded bytes first and the plain text after, since decryption runs in place. The
  // extra byte is for the terminator.
  char* reply = static_cast<char*>(std::malloc(b64::decodedCapacity(base64.size()) + 1));
  const std::size_t length = b64::decode(base64, bytesOf(reply)).value_or(0);
  EVP_CIPHER_CTX* ctx = floorContexts.decrypting;
  EVP_CipherInit_ex2(ctx, nullptr, nullptr, kZeroIv, 0, nullptr);
  EVP_Cipher(ctx, bytesOf(reply), bytesOf(reply), static_cast<unsigned>(length));
  // Ends the string at the first padding byte: 80 decrypted bytes ending in 16 are cut at index
  // 64.
  reply[length - bytesOf(reply)[length - 1]] = '\0';
  return reply;
}

void perCall(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // Counts plain text in both directions, not the longer cipher text, so encrypt and decrypt rates
  // compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_core_encrypt(benchmark::State& state) {
  std::string plain = text(state.range(0));
  for (auto _ : state) {
    char* reply = core_encrypt(plain.data());
    benchmark::DoNotOptimize(reply);
    free_ptr(reply);
  }
  perCall(state);
}

void BM_floor_encrypt(benchmark::State& state) {
  const std::string plain = text(state.range(0));
  char* check = floorEncrypt(plain.c_str());
  char* expected = core_encrypt(text(state.range(0)).data());
  // Once an error is set, the timed loop below runs no iterations, so no early return is needed.
  if (std::strcmp(check, expected) != 0) state.SkipWithError("floor is wrong");
  std::free(check);
  free_ptr(expected);
  for (auto _ : state) {
    char* reply = floorEncrypt(plain.c_str());
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  perCall(state);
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
  perCall(state);
}

void BM_floor_decrypt(benchmark::State& state) {
  const std::string plain = text(state.range(0));
  char* encrypted = core_encrypt(text(state.range(0)).data());
  const std::string cipher = encrypted;
  free_ptr(encrypted);
  char* check = floorDecrypt(cipher.c_str());
  // Compares length as well as content, so padding cut at the wrong place shows up here.
  if (check != plain) state.SkipWithError("floor is wrong");
  std::free(check);
  for (auto _ : state) {
    char* reply = floorDecrypt(cipher.c_str());
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  perCall(state);
}

// A catalogue address of 60 bytes: 88 characters of cipher text.
void BM_decrypt_address(benchmark::State& state) {
  const std::string address = "https://catalogue.example.com:8443/api.php/provide/vod/?ac=1";
  // The 60 bytes are padded to 64, which Base64 writes as 22 groups of 4 characters.
  const std::string cipher = vodbridge::cipher::encrypt(address);
  if (vodbridge::cipher::decrypt(cipher) != address) state.SkipWithError("no round trip");
  for (auto _ : state) benchmark::DoNotOptimize(vodbridge::cipher::decrypt(cipher));
  state.SetItemsProcessed(state.iterations());
}

void BM_base64_encode(benchmark::State& state) {
  const std::string bytes = text(state.range(0));
  std::string out(b64::encodedLength(bytes.size()), '\0');
  for (auto _ : state) {
    b64::encode(bytesOf(const_cast<char*>(bytes.data())), bytes.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The table loops alone: what a processor without AVX2 gets.
void BM_table_encode(benchmark::State& state) {
  const std::string bytes = text(state.range(0));
  std::string out(b64::encodedLength(bytes.size()), '\0');
  for (auto _ : state) {
    vodbridge::text::base64::kernels::encodeScalar(bytesOf(const_cast<char*>(bytes.data())), bytes.size(),
                                             out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_table_decode(benchmark::State& state) {
  std::string base64(b64::encodedLength(state.range(0)), '\0');
  // The temporary text lives until the end of this statement, long enough for the encoder to read
  // it.
  b64::encode(bytesOf(text(state.range(0)).data()), state.range(0), base64.data());
  std::string out(b64::decodedCapacity(base64.size()), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vodbridge::text::base64::kernels::decodeScalar(base64.data(), base64.size(), bytesOf(out.data())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_openssl_encode(benchmark::State& state) {
  const std::string bytes = text(state.range(0));
  // EVP_EncodeBlock also writes a terminating NUL, hence one byte more than in the other encode
  // rows.
  std::string out(b64::encodedLength(bytes.size()) + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(bytesOf(out.data()), bytesOf(const_cast<char*>(bytes.data())),
                    static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_base64_decode(benchmark::State& state) {
  std::string base64(b64::encodedLength(state.range(0)), '\0');
  b64::encode(bytesOf(text(state.range(0)).data()), state.range(0), base64.data());
  std::string out(b64::decodedCapacity(base64.size()), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(b64::decode(base64, bytesOf(out.data())));
  // Counts decoded bytes, not characters read: 48 for an input of 64 characters.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_openssl_decode(benchmark::State& state) {
  std::string base64(b64::encodedLength(state.range(0)), '\0');
  b64::encode(bytesOf(text(state.range(0)).data()), state.range(0), base64.data());
  std::string out(b64::decodedCapacity(base64.size()), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(bytesOf(out.data()), bytesOf(base64.data()),
                                             static_cast<int>(base64.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Wall time is needed for the 8-thread rows, so that their rates show throughput over all threads.
#define CALL_ROWS Arg(64)->Arg(1024)->Arg(64 * 1024)->Threads(1)->Threads(8)->UseRealTime()
BENCHMARK(BM_core_encrypt)->CALL_ROWS;
BENCHMARK(BM_floor_encrypt)->CALL_ROWS;
BENCHMARK(BM_core_decrypt)->CALL_ROWS;
BENCHMARK(BM_floor_decrypt)->CALL_ROWS;
BENCHMARK(BM_decrypt_address);
// Multiples of 3, so the Base64 has no '=' padding: 48 bytes make 64 characters, and 48 KiB make
// 64 KiB. EVP_DecodeBlock counts padding as output, so other sizes would make its result longer
// than the input.
#define CODEC_ROWS Arg(48)->Arg(1536)->Arg(48 * 1024)
BENCHMARK(BM_base64_encode)->CODEC_ROWS;
BENCHMARK(BM_table_encode)->CODEC_ROWS;
BENCHMARK(BM_openssl_encode)->CODEC_ROWS;
BENCHMARK(BM_base64_decode)->CODEC_ROWS;
BENCHMARK(BM_table_decode)->CODEC_ROWS;
BENCHMARK(BM_openssl_decode)->CODEC_ROWS;

}  // namespace

BENCHMARK_MAIN();
