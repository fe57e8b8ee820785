/*
 * Checks that an exception thrown while a lock guard is alive poisons the Guarded value, after
 * which every lock() returns an empty result.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/core/base/guarded.hpp"

TEST(Guarded, PoisonedByAnExceptionInsideTheCriticalSection) {
    shell::Guarded<int> value(1);
    { **value.lock() = 2; }
    EXPECT_FALSE(value.poisoned());
    try {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
    EXPECT_FALSE(value.lock().has_value());
    EXPECT_FALSE(value.lock().has_value());  // stays poisoned, and the mutex was released
}
