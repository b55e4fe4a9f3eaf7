// SPDX-License-Identifier: MIT
// The choice of the scanners' wide loops, made once from what the processor
// says it runs.
#include "json/kernels.h"

namespace vodbridge::json::kernels {

bool available(Kernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::kBlocks16: return true;
    case Kernel::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
    case Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }
  return false;
}

Kernel widest() {
  for (const Kernel kernel : {Kernel::kAvx512, Kernel::kAvx2}) {
    if (available(kernel)) return kernel;
  }
  return Kernel::kBlocks16;
}

// Zero (the 16-byte loops) until set: right for any scan that runs before.
std::atomic<Kernel> g_kernel{widest()};

}  // namespace vodbridge::json::kernels

namespace vodbridge::json {

bool KernelTestSeam::use(kernels::Kernel kernel) {
  if (!kernels::available(kernel)) return false;
  kernels::g_kernel.store(kernel, std::memory_order_relaxed);
  return true;
}

void KernelTestSeam::useAvx512(bool on) { use(on ? kernels::widest() : kernels::Kernel::kBlocks16); }

}  // namespace vodbridge::json
