// Files dropped on the window reach the page as "drag-drop" shell events with their paths.
// The drag is made for real: a second window of this process offers a file list, and
// xdotool moves the pointer from it onto the web view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "shell/core/bridge/app_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using json = nlohmann::json;

// The page records every "drag-drop" shell event and, with a DOM drop listener, whether the page
// itself saw a drop. On the event of type "drop" it sends both to "report". It calls "ready" only
// after listen resolves, so the drag cannot start before the listener exists.
constexpr const char* kPage = R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const seen = [];
  let pageDrop = false;
  addEventListener("drop", () => { pageDrop = true; });
  await b.listen("drag-drop", (e) => {
    seen.push(e);
    if (e.type === "drop") b.invoke("report", { seen, pageDrop });
  });
  await b.invoke("ready", {});
})();
)JS";

// Serves the script for "/drop.js" and the HTML page for every other path. The page has no margin
// and a full-height body, so the whole web view is a drop target.
class Page final : public shell::AssetSource {
public:
    std::optional<shell::Asset> get(std::string_view path) const override {
        if (path == "/drop.js") return shell::Asset{kPage, "text/javascript"};
        return shell::Asset{"<!doctype html><body style=\"margin:0;height:100vh\"><script src=\"/drop.js\"></script>",
                            "text/html"};
    }
    std::vector<std::string> paths() const override { return {"/index.html"}; }
    std::vector<std::string> script_hashes() const override { return {}; }
};

// Supplies the dragged data as two file URIs. The first holds %20, which the page must receive
// decoded as a space. The strings are static because the URI array takes non-const pointers.
void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    static gchar first[] = "file:///tmp/tevrasol%20drop/one.swf";
    static gchar second[] = "file:///tmp/two.swf";
    gchar* uris[] = {first, second, nullptr};
    gtk_selection_data_set_uris(data, uris);
}

}  // namespace

TEST(FileDrop, ReachesThePageAsShellEventsWithPaths) {
    // The drag needs xdotool to move the pointer and press the button, so the test is skipped
    // without it.
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    tevrasol::testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    static char arg0[] = "shell_tests";
    static char* argv[] = {arg0, nullptr};
    auto builder = shell::make_app_builder(1, argv);
    shell::AppHandle* handle = nullptr;
    json report;
    std::thread mover;
    // "ready" starts the pointer-moving thread; "report" stores the payload and ends the run with
    // exit code 0. Any other command name is not handled.
    builder->invoke_handler([&](shell::CommandCall call) {
        if (call.name == "ready") {
            call.reply(true, false, "null");
            // The source window sits at (0,0), the app window at (300,0).
            mover = std::thread([] {
                (void)std::system(
                    "xdotool search --name '^DropTarget$' windowmove 300 0; sleep 0.5; xdotool mousemove 50 50 sleep 0.3 mousedown 1 sleep 0.2 mousemove 80 60 sleep 0.2 "
                    "mousemove 400 200 sleep 0.3 mousemove 420 220 sleep 0.3 mousemove 430 230 sleep 0.3 mouseup 1");
            });
            return true;
        }
        if (call.name == "report") {
            report = call.payload.value_or(json());
            call.reply(true, false, "null");
            // handle is set after build and before run, so it is valid by the time the page
            // reports.
            handle->exit(0);
            return true;
        }
        return false;
    });
    // The source window is undecorated at (0,0) and 200×200, so the pointer at (50,50) presses
    // inside it. After xdotool moves the 400×300 app window to x=300, the points from (400,200) to
    // (430,230) fall inside the web view.
    builder->setup([](shell::AppHandle& app) -> shell::Result<void> {
        GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
        gtk_window_move(GTK_WINDOW(source), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(source), box);
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        // Offers the drag as URI targets, which makes GTK ask on_drag_get for the data when the
        // drop happens.
        gtk_drag_source_add_uri_targets(box);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_get), nullptr);
        gtk_widget_show_all(source);
        return app.window_request("main", shell::WindowRequest::Show);
    });
    shell::Context ctx;
    ctx.config.product_name = "Tevrasol";
    ctx.config.version = "0.2.0";
    ctx.config.identifier = "org.example.tevrasol-drop-test";
    shell::WindowConfig window;
    window.title = "DropTarget";
    // The window starts hidden; setup shows it once the source window exists.
    window.visible = false;
    window.width = 400;
    window.height = 300;
    ctx.config.windows.push_back(window);
    ctx.assets = std::make_shared<Page>();
    // Allows every command, so "ready" and "report" reach the handler.
    ctx.access = [](std::string_view, const shell::CallOrigin&, const json&) -> shell::Result<void> { return {}; };
    auto built = builder->build(std::move(ctx));
    ASSERT_TRUE(built && built->app);
    handle = &built->app->handle();
    std::atomic<bool> finished{false};
    // The watchdog allows 300 sleeps of 100 ms, 30 seconds in all, then ends the run with code 3,
    // so a lost drop fails the test rather than hanging it.
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) handle->exit(3);
    });
    const int code = built->app->run();
    finished = true;
    watchdog.join();
    // The mover thread exists only if "ready" arrived, so it is joined only when joinable.
    if (mover.joinable()) mover.join();
    ASSERT_EQ(code, 0) << "no drop reached the page";
    const auto& seen = report["seen"];
    ASSERT_FALSE(seen.empty());
    // The events must start with "enter" and end with "drop", and the drop carries both paths
    // decoded from the URIs.
    EXPECT_EQ(seen.front()["type"], "enter");
    EXPECT_EQ(seen.back()["type"], "drop");
    EXPECT_EQ(seen.back()["paths"], json::array({"/tmp/tevrasol drop/one.swf", "/tmp/two.swf"}));
    // false means the file drop went to the shell events and not to the page's own DOM drop
    // handler.
    EXPECT_EQ(report["pageDrop"], false);
}
