/*
 * Eight tasks block on a latch in the pool, and a ninth quick task must still run within ten
 * seconds. The latch is released at the end so the blocked tasks can finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

#include "shell/core/base/worker_pool.hpp"

TEST(WorkerPool, BlockingTasksDoNotStarveOthers) {
    shell::WorkerPool pool(2, 64);
    std::latch release(1);
    for (int i = 0; i < 8; ++i) pool.spawn([&] { release.wait(); });
    std::promise<void> quick;
    pool.spawn([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.count_down();
}
