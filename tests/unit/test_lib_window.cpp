// Start-up's setup hook and the main window's close, hide and second-start behaviour.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "shell/core/base/logging.hpp"
#include "src/lib/app.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using shell::WindowRequest;
using tevrasol::testing::RecordingAppHandle;

namespace {

// Window whose every action succeeds and does nothing, labelled "main"; it reports visible and
// focused, and never minimized, maximized or fullscreen.
class FakeWindow final : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    shell::Result<void> show() override { return {}; }
    shell::Result<void> hide() override { return {}; }
    shell::Result<void> unminimize() override { return {}; }
    shell::Result<void> minimize() override { return {}; }
    shell::Result<void> focus() override { return {}; }
    shell::Result<void> toggle_maximize() override { return {}; }
    shell::Result<void> set_fullscreen(bool) override { return {}; }
    shell::Result<void> start_dragging() override { return {}; }
    shell::Result<void> request_close() override { return {}; }
    bool is_visible() const override { return true; }
    bool is_minimized() const override { return false; }
    bool is_maximized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    bool is_focused() const override { return true; }
    shell::WindowGeometry geometry() const override { return {}; }
    void apply_geometry(const shell::WindowGeometry&) override {}

private:
    std::string label_ = "main";
};

// Collects just the names of the recorded events, in the order events() returns them.
std::vector<std::string> event_names(RecordingAppHandle& app) {
    std::vector<std::string> names;
    for (const auto& e : app.events()) names.push_back(e.name);
    return names;
}

}  // namespace

// Only an argument exactly equal to --minimized suppresses the Show request, and it need not
// follow the program name directly; a different case, a value suffix or a leading space all still
// show the window.
TEST(Setup, ShowsTheWindowUnlessExactlyMinimized) {
    struct Case {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {{"tevrasol"}, true},
        {{"tevrasol", "--minimized"}, false},
        {{"tevrasol", "tevrasol://x", "--minimized"}, false},
        {{"tevrasol", "--Minimized"}, true},
        {{"tevrasol", "--minimized=1"}, true},
        {{"tevrasol", " --minimized"}, true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh temporary directory and handle, so no window request carries over
        // between cases.
        tevrasol::testing::TempDir tmp;
        RecordingAppHandle app(tmp.path());
        tevrasol::lib::SetupServices services;
        services.args = c.args;
        ASSERT_TRUE(tevrasol::lib::setup(app, services));
        // Shown means the last recorded window request is Show; with no requests at all the window
        // counts as not shown.
        const bool shown = !app.window_requests().empty() && app.window_requests().back().second == WindowRequest::Show;
        EXPECT_EQ(shown, c.shown) << c.args.back();
        // In every case setup must also leave browser accelerator keys turned off.
        EXPECT_EQ(app.browser_accelerator_keys(), false);
    }
}

// A failing deep-link registration is only logged as a warning and start-up goes on, while a
// failing tray creation makes setup return that error.
TEST(Setup, DeepLinkFailureWarnsAndTrayFailureAborts) {
    tevrasol::testing::TempDir tmp;
    auto sink = std::make_shared<shell::logging::MemorySink>();
    // The sink is added before setup and removed right after it, so it holds exactly the start-up
    // lines: the INFO start line, then the WARN.
    shell::logging::add_output(sink);
    RecordingAppHandle app(tmp.path());
    tevrasol::lib::SetupServices services;
    services.args = {"tevrasol"};
    services.register_deep_links = [] { return shell::Result<void>(shell::unexpected(std::string("no xdg-mime"))); };
    services.create_tray = [](shell::AppHandle&) { return shell::Result<void>(shell::unexpected(std::string("no tray"))); };
    auto r = tevrasol::lib::setup(app, services);
    shell::logging::remove_output(sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no tray");
    EXPECT_TRUE(app.window_requests().empty());  // start-up abandoned before the window shows
    auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[tevrasol_lib][INFO] Tevrasol 0.2.0 starting"), std::string::npos);
    EXPECT_NE(lines[1].find("[tevrasol_lib][WARN] deep link registration failed: no xdg-mime"), std::string::npos);
}

// Installs the fatal-exit handler in the child process, then throws on a thread that does not
// catch; the child must exit with kFatalExitCode and print the message.
TEST(StartupDeathTest, AnUncaughtExceptionEndsWithTheFatalExitCode) {
    // The threadsafe style re-executes the test binary for the death test, which suits a body that
    // starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tevrasol::lib::install_fatal_exit();
            std::thread([] { throw std::runtime_error("context exploded"); }).join();
        },
        ::testing::ExitedWithCode(tevrasol::lib::kFatalExitCode), "fatal error: context exploded");
}

// A close request becomes a hide only when tray.close_to_tray is set; other event kinds produce no
// request or event.
TEST(WindowEvents, CloseHidesOnlyWithCloseToTray) {
    tevrasol::testing::TempDir tmp;
    RecordingAppHandle app(tmp.path());
    tevrasol::tray::TrayState tray;
    FakeWindow window;

    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested};
    tevrasol::lib::on_window_event(app, tray, window, close);
    // With close_to_tray off, the close goes ahead untouched and nothing is emitted.
    EXPECT_FALSE(close.prevent_close);
    EXPECT_TRUE(app.events().empty());

    tray.close_to_tray = true;
    shell::WindowEvent focus{shell::WindowEvent::Kind::Focused};
    tevrasol::lib::on_window_event(app, tray, window, focus);
    EXPECT_TRUE(app.events().empty());

    shell::WindowEvent close2{shell::WindowEvent::Kind::CloseRequested};
    tevrasol::lib::on_window_event(app, tray, window, close2);
    // With close_to_tray on, the close is cancelled, one Hide request is recorded and a
    // window-hidden event with a null payload is sent.
    EXPECT_TRUE(close2.prevent_close);
    ASSERT_EQ(app.window_requests().size(), 1u);
    EXPECT_EQ(app.window_requests()[0].second, WindowRequest::Hide);
    EXPECT_EQ(event_names(app), std::vector<std::string>{"window-hidden"});
    EXPECT_TRUE(app.events()[0].payload.is_null());

    // Without a tray host nothing could bring a hidden window back: the close minimizes it and
    // the page hears nothing. A host that appears later takes the window again.
    const auto close_with_host = [&](bool host) {
        app.set_tray_host(host);
        shell::WindowEvent e{shell::WindowEvent::Kind::CloseRequested};
        tevrasol::lib::on_window_event(app, tray, window, e);
        EXPECT_TRUE(e.prevent_close);
        // Returns the request this close appended, so each call reads its own outcome.
        return app.window_requests().back().second;
    };
    EXPECT_EQ(close_with_host(false), WindowRequest::Minimize);
    EXPECT_EQ(event_names(app), std::vector<std::string>{"window-hidden"});
    EXPECT_EQ(close_with_host(true), WindowRequest::Hide);
}

// A second start hands its full argument list, program name included, to the callback unchanged,
// emits window-shown, and asks the window to unminimize, show and focus in that order.
TEST(WindowEvents, SecondStartHandsArgumentsOverAndShows) {
    tevrasol::testing::TempDir tmp;
    RecordingAppHandle app(tmp.path());
    std::vector<std::string> handed;
    tevrasol::lib::on_second_instance(app, {"tevrasol", "tevrasol://game/x"}, "/",
                                      [&](const std::vector<std::string>& args) { handed = args; });
    EXPECT_EQ(handed, (std::vector<std::string>{"tevrasol", "tevrasol://game/x"}));
    EXPECT_EQ(event_names(app), std::vector<std::string>{"window-shown"});
    std::vector<WindowRequest> requests;
    for (const auto& [label, r] : app.window_requests()) requests.push_back(r);
    EXPECT_EQ(requests, (std::vector<WindowRequest>{WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus}));
}
