// SPDX-License-Identifier: MIT
/*
 * vodbridge for C++ hosts: the four producing functions of vodbridge.h taking
 * std::string_view and answering std::string, and `vodbridge::reply`, which
 * owns a reply of the C functions and hands it to free_ptr() when it goes.
 *
 *   vodbridge::encrypt    core_encrypt
 *   vodbridge::decrypt    core_decrypt
 *   vodbridge::fetch      get_url
 *   vodbridge::list_page  api_json
 *
 * The names differ from the C ones so that, even under `using namespace
 * vodbridge`, a string literal never picks the C function.
 *
 * Header only: it calls the five C functions and adds no symbol to the
 * library. Nothing here throws of its own; like any code that builds a
 * std::string, the wrappers let std::bad_alloc through when memory runs out.
 *
 * A string_view is passed up to its first NUL byte, as the C functions read
 * their arguments; bytes after an embedded NUL are not seen. A reply is read
 * up to its first NUL byte too: the library reports no length.
 */
#ifndef VODBRIDGE_HPP
#define VODBRIDGE_HPP

#if __cplusplus < 201703L
#error "vodbridge.hpp needs C++17 or later (vodbridge.h serves older C++)"
#endif

#include <string>
#include <string_view>
#include <utility>

#include "vodbridge.h"

namespace vodbridge {

// Owns one reply block of the C functions (or nothing) and releases it with
// free_ptr() exactly once, when destroyed or reset.
class reply {
 public:
  reply() noexcept = default;
  explicit reply(char* block) noexcept : block_(block) {}
  reply(reply&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  reply& operator=(reply&& other) noexcept {
    if (this != &other) reset(std::exchange(other.block_, nullptr));
    return *this;
  }
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;
  ~reply() { ::free_ptr(block_); }

  // The text up to the first NUL byte; empty when nothing is held.
  std::string_view view() const noexcept {
    return block_ == nullptr ? std::string_view() : std::string_view(block_);
  }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return block_ == nullptr || block_[0] == '\0'; }
  // The block itself, still owned by this object; NULL when nothing is held.
  const char* c_str() const noexcept { return block_; }

  // Releases the block held and takes `block` (or nothing) instead.
  void reset(char* block = nullptr) noexcept { ::free_ptr(std::exchange(block_, block)); }
  // Gives the block up without releasing it: the caller must free_ptr() it.
  [[nodiscard]] char* release() noexcept { return std::exchange(block_, nullptr); }

 private:
  char* block_ = nullptr;
};

namespace detail {

// A NUL-terminated copy of `text`: a string_view need not end in one, and the
// C functions read to the first NUL. They never write to their arguments.
inline std::string argument(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

}  // namespace detail

// Base64 cipher text of `text` (core_encrypt).
[[nodiscard]] inline std::string encrypt(std::string_view text) {
  std::string in = detail::argument(text);
  return reply(::core_encrypt(in.data())).str();
}

// The text that `cipher` decrypts to, or "" if it is not cipher text of this
// library's key (core_decrypt).
[[nodiscard]] inline std::string decrypt(std::string_view cipher) {
  std::string in = detail::argument(cipher);
  return reply(::core_decrypt(in.data())).str();
}

// The body fetched from the encrypted address `encurl`, or "" on any failure
// (get_url). Blocks for the transfer.
[[nodiscard]] inline std::string fetch(std::string_view encurl) {
  std::string in = detail::argument(encurl);
  return reply(::get_url(in.data())).str();
}

// One page of the video list of the catalogue server at the encrypted base
// address `encurl`, as a compact JSON object whose integer "code" is 1 on
// success (api_json). Blocks for the transfer.
[[nodiscard]] inline std::string list_page(std::string_view encurl, std::string_view t, std::string_view pg,
                                           std::string_view h) {
  std::string in_encurl = detail::argument(encurl);
  std::string in_t = detail::argument(t);
  std::string in_pg = detail::argument(pg);
  std::string in_h = detail::argument(h);
  return reply(::api_json(in_encurl.data(), in_t.data(), in_pg.data(), in_h.data())).str();
}

}  // namespace vodbridge

#endif  // VODBRIDGE_HPP
