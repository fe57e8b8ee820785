/*
 * Builds the line format, two hand-written sinks and the registry behind every logger. Each logger
 * made by logger() writes into the registry's one distributing sink, and set_outputs, add_output
 * and remove_output change what that sink holds, each added output getting a fresh line formatter.
 * OneFileSink counts the bytes in its file, rotates by deleting and reopening it empty, and keeps
 * bytes a short write left unsent for the next write.
 */
#include "shell/core/base/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

namespace shell::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::critical:
    // critical and err both print ERROR; trace, off and any other level fall to TRACE.
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
    }
}

// The "%*" flag: our level names, which spdlog's own flags (%l, %L) do not spell.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const auto name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Registry {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = [] {
        auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>(
            std::vector<spdlog::sink_ptr>{std::make_shared<spdlog::sinks::stdout_sink_mt>()});
        sink->set_formatter(line_formatter());  // reaches the sinks it holds
        return sink;
    }();
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // A function-local static is built once, on the first call, even when threads reach it
    // together.
    static Registry r;
    return r;
}

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message) {
    const spdlog::details::log_msg msg(when, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                       level, spdlog::string_view_t(message.data(), message.size()));
    spdlog::memory_buf_t out;
    line_formatter()->format(msg, out);
    return std::string(out.data(), out.size());
}

OneFileSink::OneFileSink(std::filesystem::path file, std::uintmax_t cap) : path_(std::move(file)), cap_(cap) {
    set_formatter_(line_formatter());
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    // No buffer, set before the open, so sputn reports the bytes that actually reached the file.
    file_.pubsetbuf(nullptr, 0);
    if (!open(false)) throw std::system_error(errno, std::generic_category(), "cannot open log file " + path_.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    // An unreadable size counts as 0, which also keeps the first line from forcing a rotation.
    written_ = ec ? 0 : size;
    // With the default cap, a file of exactly 1,048,576 bytes is deleted and reopened empty.
    if (written_ >= cap_) rotate();
}

bool OneFileSink::open(bool truncate) {
    const auto mode = std::ios::binary | std::ios::out | (truncate ? std::ios::trunc : std::ios::app);
    return file_.open(path_, mode) != nullptr;
}

void OneFileSink::rotate() {
    file_.close();
    std::error_code ec;
    // The error code keeps a failed removal from throwing; a failed reopen leaves the file closed,
    // and sink_it_ tries to open it again.
    std::filesystem::remove(path_, ec);
    written_ = 0;
    (void)open(true);
}

void OneFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    pending_.append(line.data(), line.size());
    // written_ != 0 lets one line longer than the cap go into an empty file instead of rotating on
    // every line. Example: cap 100, 90 written, a 20-byte line gives 110 > 100, so the file starts
    // anew with that line first.
    if (written_ != 0 && written_ + pending_.size() > cap_) rotate();
    if (!file_.is_open() && !open(false)) return;
    const auto n = file_.sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    // A negative count is taken as nothing written; only the bytes that went out leave pending_,
    // so the rest goes first next time.
    const auto done = static_cast<std::size_t>(std::max<std::streamsize>(n, 0));
    written_ += done;
    pending_.erase(0, done);
}

MemorySink::MemorySink() { set_formatter_(line_formatter()); }

std::vector<std::string> MemorySink::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void MemorySink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // base_sink holds mutex_ around sink_it_, and lines() locks the same mutex, so its copy never
    // sees a half-made append.
    lines_.emplace_back(line.data(), line.size());
}

void set_outputs(std::vector<spdlog::sink_ptr> sinks) {
    for (auto& s : sinks) s->set_formatter(line_formatter());
    registry().fan_out->set_sinks(std::move(sinks));
}

void add_output(spdlog::sink_ptr sink) {
    sink->set_formatter(line_formatter());
    registry().fan_out->add_sink(std::move(sink));
}

void remove_output(const spdlog::sink_ptr& sink) { registry().fan_out->remove_sink(sink); }

void init_file_logging(const std::filesystem::path& log_dir) {
    auto file = std::make_shared<OneFileSink>(log_dir / "tevrasol.log");
    set_outputs({std::make_shared<spdlog::sinks::stdout_sink_mt>(), file});
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // std::less<> lets find take the string_view directly; the lock makes two first uses of one
    // target share one logger.
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.fan_out);
    l->set_level(spdlog::level::info);
    r.loggers.emplace(std::string(target), l);
    return l;
}

}  // namespace shell::logging
