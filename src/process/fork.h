// SPDX-License-Identifier: MIT
#pragma once
// What fork() does to the library, all in one place.
//
// fork() copies every lock as it stands at that moment, and a child would
// wait for ever for one that another thread of the parent held. So the
// forking thread first takes every lock of the library, stage by stage in
// the order of ForkStage, and each process releases them afterwards in the
// reverse order; the child also forgets what belonged to the parent's other
// threads.
//
// The process-wide locks inside curl and OpenSSL are out of reach (some are
// read-write locks that a child, where the taking thread has another id,
// could not release). Every stretch of curl or OpenSSL work that may take
// them while running on the CPU (making a handle, one step of a transfer,
// a cleanup) is a LockingWork: a fork first waits until none is running and
// holds off new ones until it is done. Waiting for the network never is,
// so a fork never waits for a server; waiting threads sleep, never spin.

namespace vodbridge::process {

// The order in which a fork takes the library's locks. A stage never waits,
// while it holds its lock, for a lock of a stage before it; so the forking
// thread, taking them in this order, waits only for work that can end.
enum class ForkStage {
  kClientLimits,  // http client: the request limits
  kHandlePool,    // http pool: the idle handles
  kTrustStore,    // http client: the trust store being built (reads files, takes OpenSSL's locks)
  kDnsCache,      // http client: curl's shared DNS cache
  kSockets,       // http handle: the sockets of the process's handles
  kMemoryClaims,  // memory budget: the child forgets the parent's calls' claims
  kCount,
};

struct ForkHandlers {
  void (*prepare)() = nullptr;   // takes the stage's locks
  void (*inParent)() = nullptr;  // releases them
  void (*inChild)() = nullptr;   // releases them; forgets the state of the parent's other threads
};

// Sets what a fork does for `stage`, at the first call for that stage
// (later calls change nothing). Registered by each layer when it makes its
// process-wide state; a fork runs only the stages registered before it
// began.
void onFork(ForkStage stage, const ForkHandlers& handlers);

// A stretch of curl or OpenSSL work that may take their process-wide locks
// while on the CPU, never a wait for the network. Several run side by side;
// a fork waits until none is running, and a new one waits (asleep) until
// the fork is done. Never nested.
class LockingWork {
 public:
  LockingWork() noexcept;
  ~LockingWork();
  LockingWork(const LockingWork&) = delete;
  LockingWork& operator=(const LockingWork&) = delete;
};

}  // namespace vodbridge::process
