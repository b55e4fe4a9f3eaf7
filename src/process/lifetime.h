// SPDX-License-Identifier: MIT
#pragma once
// The one way to hold an object for the life of the process.

#include <new>
#include <utility>

namespace vodbridge::process {

// Holds a T that is made when the holder is and never destroyed: no
// destructor runs at exit, while other threads may still be inside the
// library, or when the library is unloaded, when curl and OpenSSL work must
// not run. Meant as a function's static, which C++ makes once, on first
// use, safely across threads:
//   static process::Lifetime<Registry> registry;
template <class T>
class Lifetime {
 public:
  template <class... Arguments>
  explicit Lifetime(Arguments&&... arguments) {
    new (storage_) T(std::forward<Arguments>(arguments)...);
  }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vodbridge::process
