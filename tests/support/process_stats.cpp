// SPDX-License-Identifier: MIT
#include "support/process_stats.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::size_t statusKilobytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

std::size_t heapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t openFileDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the directory being listed
}

std::size_t hugePageAdvisedBytes(const void* start, std::size_t bytes) {
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t to = from + bytes;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::uintptr_t mappingStart = 0, mappingEnd = 0;
  std::size_t advised = 0;
  while (std::getline(smaps, line)) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash != std::string::npos && dash < space && line.find(':') > space) {  // "start-end perms ..."
      mappingStart = std::stoull(line.substr(0, dash), nullptr, 16);
      mappingEnd = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    } else if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      bool huge = false;
      while (flags >> flag) huge = huge || flag == "hg";
      const std::uintptr_t overlapStart = std::max(from, mappingStart), overlapEnd = std::min(to, mappingEnd);
      if (huge && overlapEnd > overlapStart) advised += overlapEnd - overlapStart;
    }
  }
  return advised;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t peakResidentBytes() { return statusKilobytes("VmHWM"); }

std::size_t peakGrowthOver(std::size_t before) {
  const std::size_t peak = peakResidentBytes();
  return peak > before ? peak - before : 0;  // pages freed after `before` was read
}

bool resetPeakResident() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return static_cast<bool>(clearRefs);
}

}  // namespace testsupport
