/*
 * Formats log records into one line shape and routes them to outputs that can be swapped. Every
 * logger from logger() shares the single FanOutSink held in the process-wide Registry. That sink
 * hands each record to every current output, and each output formats the record itself through
 * format_line. set_outputs, add_output and remove_output change the list while logging goes on.
 */
#include "shell/core/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <system_error>

namespace shell::logging {
namespace {

// critical shares ERROR with err, while trace and any other level, off included, read TRACE.
std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
    }
}

std::string line_of(const spdlog::details::log_msg& msg) {
    return format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
}

// All loggers share this one sink; it forwards to the current outputs.
class FanOutSink final : public spdlog::sinks::sink {
public:
    // The list is copied under the lock and used outside it. A slow output therefore never blocks
    // set, add or remove, and an output removed meanwhile still gets this record.
    void log(const spdlog::details::log_msg& msg) override {
        std::vector<spdlog::sink_ptr> sinks;
        {
            std::lock_guard lock(mutex_);
            sinks = sinks_;
        }
        for (auto& s : sinks) s->log(msg);
    }
    void flush() override {
        std::vector<spdlog::sink_ptr> sinks;
        {
            std::lock_guard lock(mutex_);
            sinks = sinks_;
        }
        for (auto& s : sinks) s->flush();
    }
    // These are ignored because every output builds its line through format_line, not through a
    // spdlog pattern.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void set(std::vector<spdlog::sink_ptr> sinks) {
        std::lock_guard lock(mutex_);
        sinks_ = std::move(sinks);
    }
    void add(spdlog::sink_ptr sink) {
        std::lock_guard lock(mutex_);
        sinks_.push_back(std::move(sink));
    }
    void remove(const spdlog::sink_ptr& sink) {
        std::lock_guard lock(mutex_);
        std::erase(sinks_, sink);
    }

private:
    std::mutex mutex_;
    // Until outputs are set, records go to standard output.
    std::vector<spdlog::sink_ptr> sinks_{std::make_shared<StdoutLineSink>()};
};

struct Registry {
    std::shared_ptr<FanOutSink> fan_out = std::make_shared<FanOutSink>();
    std::mutex mutex;
    // std::less<> lets find take the string_view target without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // The registry is built on first use, and its map keeps every logger alive from then on.
    static Registry r;
    return r;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A warn record of target webview with message x ends as "[webview][WARN] x" after the UTC
    // stamp. Reserving 40 bytes covers the stamp, the brackets, the level and the newline.
    std::string line;
    line.reserve(40 + target.size() + message.size());
    line += stamp;
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

OneFileSink::OneFileSink(std::filesystem::path file, std::uintmax_t cap)
    : path_(std::move(file)), cap_(cap) {
    // create_directories throws filesystem_error and open_append throws system_error, so a folder
    // or file that cannot be made stops construction.
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    open_append();
    // A file left at or past the cap by an earlier run is started afresh.
    if (written_ >= cap_) rotate();
}

OneFileSink::~OneFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void OneFileSink::open_append() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open log file " + path_.string());
    }
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    // Counting starts from the bytes already in the file, so the cap also covers earlier runs.
    written_ = end > 0 ? static_cast<std::uintmax_t>(end) : 0;
}

void OneFileSink::rotate() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    written_ = 0;
    // If this open fails, fd_ stays -1 and sink_it_ tries to open again on the next record.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
}

void OneFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    pending_ += line_of(msg);
    // Example: with the default cap of 1,048,576 and 1,048,500 bytes written, a 100-byte line
    // gives 1,048,600, so the file rotates first. The written_ != 0 test keeps a single line
    // longer than the cap from rotating an empty file over and over.
    if (written_ != 0 && written_ + pending_.size() > cap_) rotate();
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
    }
    std::size_t done = 0;
    // A partial or failed write keeps the rest in pending_, which goes out ahead of the next
    // record. EINTR simply retries.
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    written_ += done;
    pending_.erase(0, done);
}

void StdoutLineSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string line = line_of(msg);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void StdoutLineSink::flush_() { std::fflush(stdout); }

std::vector<std::string> MemorySink::lines() {
    // mutex_ is base_sink's mutex, the same one sink_it_ runs under, so the copy never sees a
    // half-appended line.
    std::lock_guard lock(mutex_);
    return lines_;
}

void MemorySink::sink_it_(const spdlog::details::log_msg& msg) { lines_.push_back(line_of(msg)); }

void set_outputs(std::vector<spdlog::sink_ptr> sinks) { registry().fan_out->set(std::move(sinks)); }
void add_output(spdlog::sink_ptr sink) { registry().fan_out->add(std::move(sink)); }
void remove_output(const spdlog::sink_ptr& sink) { registry().fan_out->remove(sink); }

void init_file_logging(const std::filesystem::path& log_dir) {
    auto file = std::make_shared<OneFileSink>(log_dir / "tevrasol.log");
    // This replaces any outputs added before, such as a memory sink.
    set_outputs({std::make_shared<StdoutLineSink>(), file});
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.fan_out);
    // The level is set only at creation, and later calls return the same logger unchanged.
    l->set_level(spdlog::level::info);
    r.loggers.emplace(std::string(target), l);
    return l;
}

}  // namespace shell::logging
