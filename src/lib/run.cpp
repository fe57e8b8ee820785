/*
 * Starts the program: it stores the arguments, registers the platform services, the setup hook,
 * window events and the command dispatcher on the shell's builder, then builds and runs the
 * application. The window-event and dispatcher callbacks read `handle`, which is set only after a
 * successful build, so anything arriving earlier is ignored or refused. Every path out of run ends
 * through end_process, so the locals it captures by reference are never destroyed while callbacks
 * can still use them.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "config/app_context.hpp"
#include "shell/core/bridge/app_builder.hpp"
#include "shell/core/platform/heap.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/services/logging_plugin.hpp"
#include "shell/core/services/service_plugins.hpp"
#include "shell/core/platform/stack_thread.hpp"
#include "shell/core/services/updater.hpp"
#include "shell/core/base/worker_pool.hpp"
#include "src/lib/app.hpp"
#include "src/lib/command.hpp"
#include "src/lib/context.hpp"
#include "src/tray/tray.hpp"

namespace tevrasol::lib {
namespace {

std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}
// The raw argc and argv go to the builder, so set_process_args must run before run().
int g_argc = 0;
char** g_argv = nullptr;

// _Exit skips destructors and atexit handlers, so stdio and every spdlog logger are flushed by
// hand first.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    // Running command tasks end with the process; nothing waits for them.
    std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    shell::logging::logger("tevrasol_lib")->error("{}", message);
    end_process(kFatalExitCode);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context build_context_on_thread() {
    struct Job {
        std::optional<shell::Context> context;
        bool failed = false;
    } job;
    // The stack size is 8 × 1024 × 1024 = 8,388,608 bytes.
    const bool ran = shell::run_on_stack(8u * 1024u * 1024u, [&job] {
        try {
            job.context = build_app_context();
        } catch (...) {
            job.failed = true;
        }
    });
    if (!ran) fatal("unable to create thread with 8MiB stack");
    if (job.failed || !job.context) {
        std::fprintf(stderr, "failed to create the generated context\n");
        end_process(kFatalExitCode);
    }
    return std::move(*job.context);
}

}  // namespace

const std::vector<std::string>& process_args() { return args_storage(); }

void set_process_args(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    auto& args = args_storage();
    args.clear();
    // A null entry becomes an empty string, so positions still match argv.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

void run() {
    install_fatal_exit();
    shell::heap::return_large_blocks();

    // 1. The application builder of the shell.
    auto builder = shell::make_app_builder(g_argc, g_argv);

    // 2. The platform services, initialised in this order when the application is built.
    auto deep_links_owned = std::make_unique<shell::DeepLinkPlugin>(process_args());
    // The raw pointer is taken before ownership moves into the builder at the plugin call below;
    // both callbacks use it after that.
    shell::DeepLinkPlugin* deep_links = deep_links_owned.get();
    builder->plugin(shell::single_instance_plugin(
        process_args(), [deep_links](shell::AppHandle& app, shell::InstanceArgs second) {
            on_second_instance(app, second.args, second.cwd,
                               [deep_links](const std::vector<std::string>& a) { deep_links->handle_args(a); });
        }));
    builder->plugin(std::move(deep_links_owned));
    builder->plugin(shell::logging_plugin());
    builder->plugin(shell::window_state_plugin());
    {
        // Process control and the updater, with the built-in update source and key.
        const auto cfg = tevrasol::config::configuration();
        shell::updater::Settings updates;
        updates.endpoints = cfg.updater.endpoints;
        updates.pubkey = cfg.updater.pubkey;
        updates.current_version = cfg.version;
        builder->plugin(shell::updater::plugin(std::move(updates)));
    }
    builder->plugin(shell::opener_plugin());  // with the page script for clicked links
    builder->plugin(shell::store_plugin());
    builder->plugin(shell::dialog_plugin());
    // Autostart launches with "--minimized", which setup reads to keep the main window hidden.
    builder->plugin(shell::autostart_plugin({"--minimized"}));

    // 3. The managed states: DiscordState, TrayState, DownloadState (members in this order).
    auto states = std::make_unique<ManagedStates>();
    auto pool = std::make_unique<shell::WorkerPool>();
    // This stays null until the build succeeds; until then the dispatcher answers false, and
    // window events are dropped.
    shell::AppHandle* handle = nullptr;

    // 4. The setup hook.
    builder->setup([deep_links, &states](shell::AppHandle& app) {
        SetupServices services;
        services.args = process_args();
        services.register_deep_links = [deep_links] { return deep_links->register_schemes(); };
        services.create_tray = [&states](shell::AppHandle& a) { return tray::create_tray(a, states->tray); };
        return setup(app, services);
    });

    // 5. The window events.
    builder->on_window_event([&handle, &states](shell::Window& window, shell::WindowEvent& event) {
        if (handle != nullptr) on_window_event(*handle, states->tray, window, event);
    });

    // 6. The command dispatcher.
    builder->invoke_handler([&handle, &states, &pool](shell::CommandCall call) {
        if (handle == nullptr) return false;
        // Open-file replies are allowed only when the shell supplied a reply_file for this call.
        Runtime rt{*handle, *states, *pool, static_cast<bool>(call.reply_file)};
        auto reply = std::move(call.reply);
        auto reply_file = std::move(call.reply_file);
        Call c{std::move(call.name), Payload{std::move(call.payload)}, [reply, reply_file](CallReply r) {
                   // The file is used only when both sides have one; otherwise the body is sent,
                   // and that body is empty for an OpenFile value.
                   if (r.file && reply_file) return reply_file(std::move(*r.file));
                   reply(r.ok, r.binary, std::move(r.body));
               }};
        return invoke_handler(rt, std::move(c));
    });

    // 7. The context, on its own thread.
    shell::Context context = build_context_on_thread();

    // 8. The application.
    auto built = builder->build(std::move(context));
    if (!built) fatal("error while building the application: " + built.error());
    // A build that reports an exit code ends the process with it, before any event loop runs.
    if (built->exit_code) end_process(*built->exit_code);
    // Commands and window events are served only from here on.
    handle = &built->app->handle();

    // 9. The event loop, until the application exits.
    const int code = built->app->run();
    end_process(code);
}

}  // namespace tevrasol::lib
