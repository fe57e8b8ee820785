/*
 * Checks the log line layout and the single-file log sink. format_line is called with a fixed UTC
 * time. The sink tests send lines through throwaway spdlog loggers that share one sink, and then
 * read the file sizes back, because each line has a known prefix length. A line that would take
 * the file past the cap empties the file first and leaves no backup, and a file already at the cap
 * is emptied when the sink opens it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/base/logging.hpp"
#include "tests/support/temp_dir.hpp"

TEST(LogFormat, LineInUtc) {
    using namespace std::chrono;
    const auto when = sys_days{year{2025} / 1 / 31} + hours{9} + minutes{5} + seconds{7};
    EXPECT_EQ(shell::logging::format_line(when, "tevrasol_lib", spdlog::level::info, "Tevrasol 0.2.0 starting"),
              "[2025-01-31][09:05:07][tevrasol_lib][INFO] Tevrasol 0.2.0 starting\n");
    EXPECT_EQ(shell::logging::format_line(when, "x", spdlog::level::warn, "m"), "[2025-01-31][09:05:07][x][WARN] m\n");
    EXPECT_EQ(shell::logging::format_line(when, "x", spdlog::level::err, "m"), "[2025-01-31][09:05:07][x][ERROR] m\n");
}

namespace {
// Each call builds a short-lived logger named t over the shared sink, so the sink's file and byte
// count carry over from one call to the next.
void log_via(const std::shared_ptr<shell::logging::OneFileSink>& sink, const std::string& message) {
    spdlog::logger logger("t", sink);
    logger.info("{}", message);
}
// This is 32 bytes, the prefix of any info line from logger t; the date and time print at fixed
// width, so the length also holds for the current clock.
constexpr std::size_t kPrefix = std::string_view("[2025-01-31][09:05:07][t][INFO] ").size();
}  // namespace

TEST(OneFileSink, RotatesOnlyWhenTheLineWouldPassTheCap) {
    tevrasol::testing::TempDir dir;
    const auto file = dir.path() / "logs" / "tevrasol.log";
    auto sink = std::make_shared<shell::logging::OneFileSink>(file, 100);
    // 100 bytes exactly: no rotation.
    log_via(sink, std::string(60 - kPrefix - 1, 'a'));
    // A 60-byte line (27 letters plus prefix and newline) and this 40-byte line (7 letters) reach
    // the cap of 100 exactly.
    log_via(sink, std::string(40 - kPrefix - 1, 'b'));
    EXPECT_EQ(std::filesystem::file_size(file), 100u);
    // One more byte rotates: the new file holds only that line.
    log_via(sink, "c");
    // The 34-byte "c" line would have made 134 bytes, so the file was emptied before it was
    // written.
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 2);
    // A line longer than the cap is written whole.
    log_via(sink, std::string(300, 'd'));
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 301);
    // Rotating leaves no old file beside the log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "logs"), {}), 1);
}

TEST(OneFileSink, AFileAtTheCapIsStartedAnewAtOpen) {
    tevrasol::testing::TempDir dir;
    const auto file = dir.path() / "tevrasol.log";
    std::ofstream(file) << std::string(100, 'x');
    auto sink = std::make_shared<shell::logging::OneFileSink>(file, 100);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    log_via(sink, "first");
    EXPECT_EQ(std::filesystem::file_size(file), kPrefix + 6);
}
