#pragma once
// One logging facade over spdlog. The logger name is the record's target
// ("tevrasol_lib", "tevrasol_lib::library", "webview", ...). Every logger writes into one
// fan-out sink, so outputs can be added (the log file at start-up, a memory sink in tests)
// without touching the loggers.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::logging {

inline constexpr std::uintmax_t kLogFileCap = 1'048'576;

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", date and time in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message);

// Writes formatted lines to one file and keeps only that file: a line that would carry the
// file past the cap deletes it and starts a new, empty one. A line that cannot be written
// stays pending and goes out before the next one.
class OneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the folder with its parents and opens the file for appending; throws
    // std::filesystem::filesystem_error or std::runtime_error when that is impossible.
    explicit OneFileSink(std::filesystem::path file, std::uintmax_t cap = kLogFileCap);
    ~OneFileSink() override;

    std::uintmax_t written() const { return written_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void open_append();
    void rotate();

    std::filesystem::path path_;
    std::uintmax_t cap_;
    std::uintmax_t written_ = 0;
    int fd_ = -1;
    std::string pending_;
};

// Standard output with the same line format.
class StdoutLineSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
};

// Keeps every line in memory; for tests.
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// The outputs every logger writes to. Initially standard output only.
void set_outputs(std::vector<spdlog::sink_ptr> sinks);
void add_output(spdlog::sink_ptr sink);
void remove_output(const spdlog::sink_ptr& sink);

// Opens "<dir>/tevrasol.log" (rotating it when it is already at the cap) and makes the two
// outputs standard output and that file. Throws when the folder or file cannot be made.
void init_file_logging(const std::filesystem::path& log_dir);

// The logger of a target; created on first use, level info.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace shell::logging
