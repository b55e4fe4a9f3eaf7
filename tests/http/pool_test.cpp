// SPDX-License-Identifier: MIT
// The idle-handle pool, with the limits the client ships with.
#include <gtest/gtest.h>

#include "http/client.h"
#include "http/pool.h"

namespace vodbridge::http {
namespace {

class HandlePoolTest : public ::testing::Test {
 protected:
  using Clock = HandlePool::Clock;
  static std::unique_ptr<HttpHandle> handle() { return HttpHandle::create(); }
  Clock::time_point t0 = Clock::now();
  const PoolLimits shipped = ClientLimits{}.pool;  // the limits the client runs with
};

TEST_F(HandlePoolTest, KeepsTwoPerOriginAndReturnsTheNewest) {
  HandlePool pool(shipped);
  auto a = handle(), b = handle(), c = handle();
  HttpHandle* newest = b.get();
  pool.giveBack("k", std::move(a), t0);
  pool.giveBack("k", std::move(b), t0);
  pool.giveBack("k", std::move(c), t0);  // over the per-origin share: cleaned up
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_EQ(pool.take("other", t0), nullptr);
  EXPECT_EQ(pool.take("k", t0).get(), newest);
  EXPECT_NE(pool.take("k", t0), nullptr);
  EXPECT_EQ(pool.take("k", t0), nullptr);
  EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(HandlePoolTest, KeepsAtMostTheTotalDroppingTheOldest) {
  HandlePool pool(PoolLimits{2, 3, std::chrono::seconds(90)});
  for (int i = 0; i < 4; ++i) pool.giveBack("k" + std::to_string(i), handle(), t0 + std::chrono::seconds(i));
  EXPECT_EQ(pool.idleCount(), 3u);
  EXPECT_EQ(pool.take("k0", t0 + std::chrono::seconds(5)), nullptr);
  EXPECT_NE(pool.take("k3", t0 + std::chrono::seconds(5)), nullptr);
}

TEST_F(HandlePoolTest, DropsHandlesIdleTooLongOnNextUse) {
  HandlePool pool(shipped);
  pool.giveBack("old", handle(), t0);
  pool.giveBack("new", handle(), t0 + std::chrono::seconds(60));
  EXPECT_EQ(pool.take("old", t0 + std::chrono::seconds(91)), nullptr);
  EXPECT_EQ(pool.idleCount(), 1u);  // "old" was cleaned up by that access
  EXPECT_NE(pool.take("new", t0 + std::chrono::seconds(91)), nullptr);
}

}  // namespace
}  // namespace vodbridge::http
