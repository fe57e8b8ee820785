/*
 * Provides the logging plugin and the body of its page-facing "log.write" service. init sets up
 * file logging in the app log folder before it registers the service, and turns any exception from
 * that setup into a failed start. write_page_record checks the JSON, maps the level name to an
 * spdlog level, and hands one record straight to the sinks of the "webview" logger.
 */
#include "shell/core/services/logging_plugin.hpp"

#include "shell/core/base/logging.hpp"

namespace shell {
namespace {

class LoggingPlugin final : public Plugin {
public:
    std::string_view name() const override { return "logging"; }

    Result<void> init(PluginContext& ctx) override {
        // File logging is set up before the service is added, so a failed init leaves no
        // "log.write" registered.
        try {
            logging::init_file_logging(ctx.app.app_log_dir());
        } catch (const std::exception& e) {
            return unexpected(std::string("cannot open the log file: ") + e.what());
        }
        ctx.services.add("log.write", [](const nlohmann::json& args, ServiceDone done) {
            auto r = write_page_record(args);
            if (!r) return done(unexpected(r.error()));
            done(nlohmann::json(nullptr));
        });
        return {};
    }
};

}  // namespace

Result<void> write_page_record(const nlohmann::json& args) {
    if (!args.is_object()) return unexpected(std::string("log.write expects an object"));
    auto level_it = args.find("level");
    auto message_it = args.find("message");
    if (level_it == args.end() || !level_it->is_string()) return unexpected(std::string("missing text argument level"));
    if (message_it == args.end() || !message_it->is_string()) {
        return unexpected(std::string("missing text argument message"));
    }
    const auto level_name = level_it->get<std::string>();
    spdlog::level::level_enum level;
    if (level_name == "error") level = spdlog::level::err;
    else if (level_name == "warn") level = spdlog::level::warn;
    else if (level_name == "info") level = spdlog::level::info;
    else if (level_name == "debug") level = spdlog::level::debug;
    else if (level_name == "trace") level = spdlog::level::trace;
    else return unexpected("unknown log level " + level_name);
    // A location of "settings" makes the target "webview::settings"; a missing, non-string or
    // empty location keeps plain "webview".
    std::string target = "webview";
    if (auto loc = args.find("location"); loc != args.end() && loc->is_string() && !loc->get<std::string>().empty()) {
        target += "::" + loc->get<std::string>();
    }
    // One logger serves every location: the record carries the full target as its name, so
    // page-chosen locations never create loggers.
    auto base = logging::logger("webview");
    // A record below the webview logger's level is dropped and still reported as success, not as
    // an error.
    if (!base->should_log(level)) return {};
    const auto message = message_it->get<std::string>();
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), level,
                                 spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : base->sinks()) {
        // Each sink also applies its own level, so a sink set higher than the record skips it.
        if (sink->should_log(level)) sink->log(msg);
    }
    return {};
}

std::unique_ptr<Plugin> logging_plugin() { return std::make_unique<LoggingPlugin>(); }

}  // namespace shell
