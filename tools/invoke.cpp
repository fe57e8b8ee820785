// Development driver: runs one command through the real dispatcher with a recording
// application handle.
//   invoke COMMAND ['JSON-ARGS' | @FILE]
// @FILE reads the arguments from a file (for arguments beyond the command line's limit).
// Emitted events, opener requests and log lines go to standard error as JSON lines; the
// reply goes to standard output (JSON, or the raw bytes of library_read). Exit status 0 for
// success, 1 for an error value, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "shell/core/base/logging.hpp"
#include "src/lib/command.hpp"
#include "tests/support/recording_app_handle.hpp"

namespace {

class StderrJsonSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = shell::logging::format_line(
            msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
            std::string_view(msg.payload.data(), msg.payload.size()));
        line.pop_back();
        std::cerr << nlohmann::json{{"log", line}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    }
    void flush_() override { std::cerr.flush(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: invoke COMMAND ['JSON-ARGS' | @FILE]\n";
        return 2;
    }
    tevrasol::lib::Payload payload = tevrasol::lib::Payload::from_json(nlohmann::json::object());
    if (argc == 3) {
        try {
            std::string text = argv[2];
            if (text.starts_with('@')) {
                std::ifstream in(text.substr(1), std::ios::binary);
                if (!in) {
                    std::cerr << "invoke: cannot read " << text.substr(1) << '\n';
                    return 2;
                }
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            payload = tevrasol::lib::Payload::from_json(nlohmann::json::parse(text));
        } catch (const nlohmann::json::parse_error& e) {
            std::cerr << "invoke: JSON-ARGS is not JSON: " << e.what() << '\n';
            return 2;
        }
    }
    shell::logging::set_outputs({std::make_shared<StderrJsonSink>()});

    const char* data = std::getenv("TEVRASOL_DATA_DIR");
    tevrasol::testing::RecordingAppHandle app(data != nullptr ? data : std::filesystem::temp_directory_path() / "tevrasol-invoke");
    std::mutex out;
    app.on_record = [&](const nlohmann::json& line) {
        std::lock_guard lock(out);
        std::cerr << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    };
    tevrasol::lib::ManagedStates states;
    shell::WorkerPool pool;
    tevrasol::lib::Runtime rt{app, states, pool};
    const auto reply = tevrasol::lib::invoke_blocking(rt, argv[1], payload);
    std::fwrite(reply.body.data(), 1, reply.body.size(), stdout);
    if (!reply.binary) std::fputc('\n', stdout);
    std::fflush(stdout);
    return reply.ok ? 0 : 1;
}
