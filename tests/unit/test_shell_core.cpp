/*
 * Unit tests for several shell core building blocks. They cover a lock wrapper that refuses access
 * after a throw inside its critical section, and a growable array whose contents must survive
 * growth, moves and release. They also cover a worker pool that must keep running work while some
 * tasks block, typed readers over nlohmann::json values, and the log line format and single-file
 * log sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "shell/core/base/guarded.hpp"
#include "shell/core/platform/heap.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/base/worker_pool.hpp"
#include "tests/support/temp_dir.hpp"

TEST(Guarded, PoisonedByAnExceptionInsideTheCriticalSection) {
    // The first * opens what lock() returns and the second reaches the int.
    shell::Guarded<int> value(1);
    { **value.lock() = 2; }
    EXPECT_FALSE(value.poisoned());
    try {
        // The guard is still alive when the exception leaves the block, and that marks the value
        // poisoned.
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
    // Once the value is poisoned, lock() answers an empty result instead of access to the value.
    EXPECT_FALSE(value.lock().has_value());
    EXPECT_FALSE(value.lock().has_value());  // stays poisoned, and the mutex was released
}

TEST(MappedArray, KeepsItsValuesAcrossGrowthAndMoves) {
    shell::heap::MappedArray<char> bytes;
    EXPECT_TRUE(bytes.empty());
    // Past the first mapping and the first pages taken ahead, in pieces of an odd size.
    std::string expected;
    // The loop stops once the total passes 3 MiB (3u << 20 = 3,145,728 bytes); each piece is the
    // decimal index plus 1000 letters, so appends land at uneven offsets.
    for (int i = 0; expected.size() < (3u << 20); ++i) {
        const std::string piece = std::to_string(i) + std::string(1000, static_cast<char>('a' + i % 26));
        bytes.append(piece.data(), piece.size());
        expected += piece;
    }
    bytes.push_back('!');
    expected.push_back('!');
    ASSERT_EQ(bytes.size(), expected.size());
    // Comparing every byte catches any growth step that lost or shifted data.
    EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), expected);

    shell::heap::MappedArray<char> moved(std::move(bytes));
    // A moved-from array reads as empty.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), expected);
    moved.release();
    EXPECT_TRUE(moved.empty());
    moved.push_back('x');  // usable again after giving its memory back
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), "x");

    struct Pair {
        std::uint64_t a;
        std::uint32_t b;
    };
    shell::heap::MappedArray<Pair> pairs;
    for (std::uint32_t i = 0; i < 200000; ++i) pairs.push_back(Pair{i * 3ull, i});
    ASSERT_EQ(pairs.size(), 200000u);
    // Indexing must scale by element size: entry 199999 holds a = 199999 * 3 = 599997.
    EXPECT_EQ(pairs[199999].a, 599997u);
    EXPECT_EQ(pairs[123456].b, 123456u);
}

TEST(WorkerPool, BlockingTasksDoNotStarveOthers) {
    shell::WorkerPool pool(2, 64);
    std::latch release(1);
    // Eight tasks wait on a latch that opens only after the check, so the pool must still run the
    // ninth task while they block.
    for (int i = 0; i < 8; ++i) pool.spawn([&] { release.wait(); });
    std::promise<void> quick;
    pool.spawn([&] { quick.set_value(); });
    // The ten-second bound makes a starved pool fail the test instead of hanging it.
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Opens the latch so the eight blocked tasks can return.
    release.count_down();
}

TEST(JsonRead, IntegersAndTypes) {
    using nlohmann::json;
    // 255 is the largest u8 and passes; 256 and -1 fail with the value named, and a float fails as
    // the wrong type.
    EXPECT_EQ(*shell::json_read::integer<std::uint8_t>(json(255), "u8"), 255);
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(256), "u8").error(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(-1), "u8").error(),
              "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(1.5), "u8").error(),
              "invalid type: floating point `1.5`, expected u8");
    // A JSON array is reported as a sequence.
    EXPECT_EQ(shell::json_read::string(json::array()).error(), "invalid type: sequence, expected a string");
}

TEST(LogFormat, LineInUtc) {
    using namespace std::chrono;
    // sys_days counts UTC, and the printed hour matches it, so format_line does not shift to local
    // time; err prints as ERROR and warn as WARN.
    const auto when = sys_days{year{2025} / 1 / 31} + hours{9} + minutes{5} + seconds{7};
    EXPECT_EQ(shell::logging::format_line(when, "tevrasol_lib", spdlog::level::info, "Tevrasol 0.2.0 starting"),
              "[2025-01-31][09:05:07][tevrasol_lib][INFO] Tevrasol 0.2.0 starting\n");
    EXPECT_EQ(shell::logging::format_line(when, "x", spdlog::level::warn, "m"), "[2025-01-31][09:05:07][x][WARN] m\n");
    EXPECT_EQ(shell::logging::format_line(when, "x", spdlog::level::err, "m"), "[2025-01-31][09:05:07][x][ERROR] m\n");
}

namespace {
// A new logger for each call writes through the same shared sink, so the file's size carries over
// between calls.
void log_via(const std::shared_ptr<shell::logging::OneFileSink>& sink, const std::string& message) {
    spdlog::logger logger("t", sink);
    logger.info("{}", message);
}
// This is 32 bytes; the sink stamps the current time, but the date and time fields have fixed
// width, so any info line from logger t has this prefix length.
constexpr std::size_t kPrefix = std::string_view("[2025-01-31][09:05:07][t][INFO] ").size();
}  // namespace

TEST(OneFileSink, RotatesOnlyWhenTheLineWouldPassTheCap) {
    tevrasol::testing::TempDir dir;
    const auto file = dir.path() / "logs" / "tevrasol.log";
    auto sink = std::make_shared<shell::logging::OneFileSink>(file, 100);
    // 100 bytes exactly: no rotation.
    log_via(sink, std::string(60 - kPrefix - 1, 'a'));
    // 32 + 27 + newline makes a 60-byte line, and this one is 32 + 7 + 1 = 40, reaching the cap of
    // 100 exactly.
    log_via(sink, std::string(40 - kPrefix - 1, 'b'));
    EXPECT_EQ(std::filesystem::file_size(file), 100u);
    // One more byte rotates: the new file holds only that line.
    log_via(sink, "c");
    // The 34-byte line would pass 100, so the file is emptied first and holds only that line.
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 2);
    // A line longer than the cap is written whole.
    log_via(sink, std::string(300, 'd'));
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 301);
    // Rotating keeps no old file beside the log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "logs"), {}), 1);
}

TEST(OneFileSink, AFileAtTheCapIsStartedAnewAtOpen) {
    tevrasol::testing::TempDir dir;
    const auto file = dir.path() / "tevrasol.log";
    std::ofstream(file) << std::string(100, 'x');
    auto sink = std::make_shared<shell::logging::OneFileSink>(file, 100);
    // A file already at the cap is emptied on open instead of appended to.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    log_via(sink, "first");
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 6);
}
