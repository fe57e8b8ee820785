// The main window as the configuration describes it, its close handling and the edge grips
// of a window without a frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/core/bridge/app_builder.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/application.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using json = nlohmann::json;

// Every path gets the same small HTML page, the listing names only "/index.html" and there are no
// script hashes, so the window has something to load without any asset files on disk.
class EmptyPage final : public shell::AssetSource {
public:
    std::optional<shell::Asset> get(std::string_view) const override {
        return shell::Asset{"<!doctype html><title>t</title>", "text/html"};
    }
    std::vector<std::string> paths() const override { return {"/index.html"}; }
    std::vector<std::string> script_hashes() const override { return {}; }
};

// The context holds one window that is created hidden and without a frame, so a test can read that
// state before anything shows it. The access check accepts every call.
shell::Context main_window_context() {
    shell::Context ctx;
    ctx.config.product_name = "Tevrasol";
    ctx.config.version = "0.2.0";
    ctx.config.identifier = "org.example.tevrasol-window-test";
    shell::WindowConfig w;
    w.title = "Tevrasol";
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    w.center = true;
    w.visible = false;
    w.decorations = false;
    w.background = shell::Rgba{10, 10, 10, 255};
    ctx.config.windows.push_back(w);
    ctx.assets = std::make_shared<EmptyPage>();
    ctx.access = [](std::string_view, const shell::CallOrigin&, const json&) -> shell::Result<void> { return {}; };
    return ctx;
}

// Pumps the GTK loop for about `ms` milliseconds of real time, draining pending events and then
// sleeping 5 ms, so sizes from a show or resize have arrived before they are read; settle(300)
// makes roughly 60 rounds.
void settle(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(5000);
    }
}

// For the test's lifetime, XDG data and cache point into a fresh temporary folder, so whatever the
// application stores under them stays out of the user's folders and apart from other tests.
struct Env {
    tevrasol::testing::TempDir home;
    Env() {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    }
};

// Writable char arrays give an argv of one program name plus the closing null, matching the argc
// of 1 passed to make_app_builder.
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

}  // namespace

TEST(MainWindow, CreatedHiddenFramelessAndNeverBelowItsMinimum) {
    Env env;
    auto builder = shell::make_app_builder(1, argv);
    struct Seen {
        // Both flags start true, so the expectations on them pass only if setup really read false
        // from the window.
        bool visible_before_setup = true;
        bool decorated = true;
        std::string title;
        int width = 0, height = 0;
        int shrunk_width = 0, shrunk_height = 0;
        bool visible_after_show = false;
    } seen;
    // The setup callback dereferences gapp, so it has to be assigned from build()'s result before
    // run() invokes that callback.
    shell::gtk::Application* gapp = nullptr;
    builder->setup([&](shell::AppHandle& app) -> shell::Result<void> {
        GtkWindow* w = gapp->window("main")->gtk_window();
        seen.visible_before_setup = gtk_widget_get_visible(GTK_WIDGET(w));
        seen.decorated = gtk_window_get_decorated(w);
        seen.title = gtk_window_get_title(w);
        (void)app.window_request("main", shell::WindowRequest::Show);
        settle(300);
        gtk_window_get_size(w, &seen.width, &seen.height);
        // 200x100 is below the configured 960x640 minimum; the test only requires the size that
        // results to be at least the minimum.
        gtk_window_resize(w, 200, 100);
        settle(300);
        gtk_window_get_size(w, &seen.shrunk_width, &seen.shrunk_height);
        seen.visible_after_show = gtk_widget_get_visible(GTK_WIDGET(w));
        // exit(0) ends the loop, which is why run() is expected to return 0.
        app.exit(0);
        return {};
    });
    auto built = builder->build(main_window_context());
    ASSERT_TRUE(built && built->app);
    gapp = static_cast<shell::gtk::Application*>(built->app.get());
    EXPECT_EQ(built->app->run(), 0);
    EXPECT_FALSE(seen.visible_before_setup);
    EXPECT_FALSE(seen.decorated);
    EXPECT_EQ(seen.title, "Tevrasol");
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.height, 800);
    EXPECT_GE(seen.shrunk_width, 960);
    EXPECT_GE(seen.shrunk_height, 640);
    EXPECT_TRUE(seen.visible_after_show);
}

TEST(MainWindow, CloseIsCancelledByTheHandlerOrEndsTheApplication) {
    Env env;
    auto builder = shell::make_app_builder(1, argv);
    int close_requests = 0;
    bool keep_open = true;
    shell::gtk::Application* gapp = nullptr;
    // The handler counts close requests and copies keep_open into prevent_close at the moment of
    // each request: the first request is cancelled and the window stays, the second goes through
    // and closing the last window ends run().
    builder->on_window_event([&](shell::Window&, shell::WindowEvent& e) {
        if (e.kind != shell::WindowEvent::Kind::CloseRequested) return;
        ++close_requests;
        e.prevent_close = keep_open;
    });
    builder->setup([&](shell::AppHandle& app) -> shell::Result<void> {
        (void)app.window_request("main", shell::WindowRequest::Show);
        settle(200);
        (void)gapp->window("main")->request_close();
        settle(100);
        EXPECT_TRUE(app.has_window("main"));
        keep_open = false;
        (void)gapp->window("main")->request_close();
        return {};
    });
    auto built = builder->build(main_window_context());
    ASSERT_TRUE(built && built->app);
    gapp = static_cast<shell::gtk::Application*>(built->app.get());
    EXPECT_EQ(built->app->run(), 0);  // the last window closed
    EXPECT_EQ(close_requests, 2);
}

// The window is 1000x800 with a 5-pixel grip: a point is on an edge when it lies under 5 pixels
// from a side, so x 996 (4 from the right) is east, while (5,5) and (994,794), 5 and 6 pixels in,
// are not edges. A point near two sides, such as (3,799), gives the corner.
TEST(MainWindow, EdgeGripsOfAFramelessWindow) {
    struct Case {
        int x, y;
        bool on_edge;
        GdkWindowEdge edge;
    } cases[] = {
        {0, 0, true, GDK_WINDOW_EDGE_NORTH_WEST},   {500, 2, true, GDK_WINDOW_EDGE_NORTH},
        {999, 0, true, GDK_WINDOW_EDGE_NORTH_EAST}, {0, 300, true, GDK_WINDOW_EDGE_WEST},
        {996, 300, true, GDK_WINDOW_EDGE_EAST},     {3, 799, true, GDK_WINDOW_EDGE_SOUTH_WEST},
        {500, 795, true, GDK_WINDOW_EDGE_SOUTH},    {999, 799, true, GDK_WINDOW_EDGE_SOUTH_EAST},
        {5, 5, false, {}},                          {994, 794, false, {}},
    };
    for (const auto& c : cases) {
        // A grip is compared only in the cases where one is expected.
        GdkWindowEdge edge{};
        EXPECT_EQ(shell::gtk::edge_at(c.x, c.y, 1000, 800, 5, edge), c.on_edge) << c.x << "," << c.y;
        if (c.on_edge) {
            EXPECT_EQ(edge, c.edge) << c.x << "," << c.y;
        }
    }
}
