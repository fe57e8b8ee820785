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
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::logging {

inline constexpr std::uintmax_t kLogFileCap = 1'048'576;

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", date and time in UTC: spdlog's pattern
// formatter with one flag of our own for the level names (ERROR, WARN, INFO, DEBUG, TRACE).
std::unique_ptr<spdlog::formatter> line_formatter();
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message);

// Writes lines to one file and keeps only that file: a line that would carry the file past
// the cap deletes it and starts a new, empty one; a file already at the cap is started anew
// when it is opened. A line that cannot be written stays pending and goes out before the
// next one. Hand-written because spdlog's rotating file sink does neither of the last two: it
// drops a line it cannot write, and rotates at open whenever the file is not empty.
class OneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the folder with its parents and opens the file for appending; throws
    // std::filesystem::filesystem_error or std::system_error when that is impossible.
    explicit OneFileSink(std::filesystem::path file, std::uintmax_t cap = kLogFileCap);

    std::uintmax_t written() const { return written_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool open(bool truncate);
    void rotate();

    std::filesystem::path path_;
    std::uintmax_t cap_;
    std::uintmax_t written_ = 0;
    std::filebuf file_;  // unbuffered: a short write tells how much went out
    std::string pending_;
};

// Keeps every line in memory; for tests (spdlog's ring buffer sink would need a fixed size).
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    MemorySink();
    std::vector<std::string> lines();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// The outputs every logger writes to (spdlog's distributing sink), each with the line
// format. Initially standard output only (spdlog's stdout sink: one flushed write per line).
void set_outputs(std::vector<spdlog::sink_ptr> sinks);
void add_output(spdlog::sink_ptr sink);
void remove_output(const spdlog::sink_ptr& sink);

// Opens "<dir>/tevrasol.log" (rotating it when it is already at the cap) and makes the two
// outputs standard output and that file. Throws when the folder or file cannot be made.
void init_file_logging(const std::filesystem::path& log_dir);

// The logger of a target; created on first use, level info.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace shell::logging
