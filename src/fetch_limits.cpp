/*
 * Keeps the request bounds and pool limits that the whole process shares. Each request bound sits
 * in its own atomic, so requestBounds() needs no lock, while the pool limits and the pointer to
 * the governed pool share one mutex. A pool registered through governPoolLimits() gets the current
 * limits at once and later changes from setLimitsForTesting().
 */
#include "fetch_limits.h"

#include <atomic>
#include <mutex>

namespace vodbridge {
namespace {

std::atomic<long long> g_tcpConnectMs{FetchLimits{}.tcpConnect.count()};
std::atomic<long long> g_tlsHandshakeMs{FetchLimits{}.tlsHandshake.count()};
std::atomic<long long> g_stallMs{FetchLimits{}.stall.count()};
std::atomic<std::size_t> g_maxBody{FetchLimits{}.maxBody};

std::mutex g_poolMutex;
PoolLimits g_poolLimits;
HandlePool* g_governedPool = nullptr;

}  // namespace

// The loads are independent, so a read that overlaps a change may combine old and new bounds.
FetchLimits requestBounds() {
  FetchLimits limits;
  limits.tcpConnect = std::chrono::milliseconds(g_tcpConnectMs.load(std::memory_order_relaxed));
  limits.tlsHandshake = std::chrono::milliseconds(g_tlsHandshakeMs.load(std::memory_order_relaxed));
  limits.stall = std::chrono::milliseconds(g_stallMs.load(std::memory_order_relaxed));
  limits.maxBody = g_maxBody.load(std::memory_order_relaxed);
  return limits;
}

FetchLimits fetchLimits() {
  FetchLimits limits = requestBounds();
  std::lock_guard lock(g_poolMutex);
  limits.pool = g_poolLimits;
  return limits;
}

void setLimitsForTesting(const FetchLimits& limits) {
  g_tcpConnectMs = limits.tcpConnect.count();
  g_tlsHandshakeMs = limits.tlsHandshake.count();
  g_stallMs = limits.stall.count();
  g_maxBody = limits.maxBody;
  std::lock_guard lock(g_poolMutex);
  g_poolLimits = limits.pool;
  if (g_governedPool != nullptr) g_governedPool->setLimits(limits.pool);
}

void closeIdleConnectionsForTesting() {
  std::lock_guard lock(g_poolMutex);
  if (g_governedPool != nullptr) {
    g_governedPool->dropIdle(std::chrono::steady_clock::now() + std::chrono::hours(24));
  }
}

void governPoolLimits(HandlePool& pool) {
  std::lock_guard lock(g_poolMutex);
  // The pool is not owned and must outlive later calls here; a second registration replaces the
  // first.
  g_governedPool = &pool;
  pool.setLimits(g_poolLimits);
}

}  // namespace vodbridge
