// The page bridge end to end inside a real web view: a test page calls commands and service
// operations through window.__TEVRASOL__ and reports what it saw through one more command.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/core/app_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class PageAssets final : public shell::AssetSource {
public:
    explicit PageAssets(std::string script) : script_(std::move(script)) {}
    std::optional<shell::Asset> get(std::string_view path) const override {
        if (path == "/test.js") return shell::Asset{script_, "text/javascript; charset=utf-8"};
        if (path == "/frame.html") {
            return shell::Asset{"<!doctype html><script>fetch('ipc://localhost/echo',{method:'POST',body:'{}',"
                                "headers:{'X-Tevrasol-Kind':'command'}}).then(r=>parent.postMessage('frame:'+r.status,"
                                "'*'),e=>parent.postMessage('frame:failed','*'))</script>",
                                "text/html"};
        }
        return shell::Asset{"<!doctype html><html><body><script src=\"/test.js\"></script></body></html>", "text/html"};
    }
    std::vector<std::string> paths() const override { return {"/index.html", "/test.js"}; }
    std::vector<std::string> script_hashes() const override { return {}; }

private:
    std::string script_;
};

// Runs the app until the page reports, and answers the report.
struct Harness {
    tevrasol::testing::TempDir home;
    json report;
    std::vector<std::string> calls;

    json run(const std::string& script, const std::function<void(shell::AppHandle&)>& before = {}) {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
        static char arg0[] = "shell_tests";
        static char* argv[] = {arg0, nullptr};
        auto builder = shell::make_app_builder(1, argv);
        shell::AppHandle* handle = nullptr;
        std::vector<std::thread> workers;
        builder->invoke_handler([&](shell::CommandCall call) {
            calls.push_back(call.name);
            if (call.name == "report") {
                report = call.payload.value_or(json());
                call.reply(true, false, "null");
                handle->exit(0);
                return true;
            }
            if (call.name == "echo") {
                // Answered from a worker thread, as commands are.
                workers.emplace_back([call = std::move(call)] {
                    call.reply(true, false, call.payload ? call.payload->dump() : "\"bytes\"");
                });
                return true;
            }
            if (call.name == "fail") {
                call.reply(false, false, "\"busy\"");
                return true;
            }
            if (call.name == "fail_null") {
                call.reply(false, false, "null");
                return true;
            }
            if (call.name == "bytes") {
                std::string data(1000, '\0');
                for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
                call.reply(true, true, std::move(data));
                return true;
            }
            if (call.name == "emit") {
                auto* h = handle;
                workers.emplace_back([h] { (void)h->emit("ping", json{{"n", 1}}); });
                call.reply(true, false, "null");
                return true;
            }
            return false;
        });
        shell::Context ctx;
        ctx.config.product_name = "Tevrasol";
        ctx.config.version = "0.2.0";
        ctx.config.identifier = "org.example.tevrasol-test";
        shell::WindowConfig window;
        window.title = "Tevrasol";
        window.width = 640;
        window.height = 480;
        window.visible = true;
        ctx.config.windows.push_back(window);
        ctx.assets = std::make_shared<PageAssets>(script);
        ctx.access = [](std::string_view op, const shell::CallOrigin& origin, const json&) -> shell::Result<void> {
            if (origin.window_label == "main" && origin.local_page &&
                (op.starts_with("app.") || op.starts_with("event.") || op.starts_with("path."))) {
                return {};
            }
            return shell::unexpected("operation " + std::string(op) + " not allowed");
        };
        auto built = builder->build(std::move(ctx));
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
        if (!built || !built->app) return json();
        handle = &built->app->handle();
        if (before) before(*handle);
        std::thread watchdog;
        std::atomic<bool> finished{false};
        watchdog = std::thread([&] {
            for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!finished) handle->exit(3);
        });
        const int code = built->app->run();
        finished = true;
        watchdog.join();
        for (auto& w : workers) w.join();
        EXPECT_EQ(code, 0) << "the page did not report in time";
        return report;
    }
};

TEST(Bridge, CommandsRepliesAndErrors) {
    Harness h;
    json r = h.run(R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const out = { marker: typeof b };
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e === undefined ? "undefined" : e }));
  out.echo = await settle(b.invoke("echo", { a: 1, s: "ü" }));
  out.noArgs = await settle(b.invoke("echo"));
  out.fail = await settle(b.invoke("fail", {}));
  out.failNull = await settle(b.invoke("fail_null", {}));
  out.unknown = await settle(b.invoke("library_lis", {}));
  const bytes = await b.invoke("bytes", {});
  const view = new Uint8Array(bytes);
  out.bytes = { isBuffer: bytes instanceof ArrayBuffer, length: view.length, b7: view[7], b300: view[300] };
  out.version = await settle(b.service("app.version"));
  out.refused = await settle(b.service("process.restart"));
  out.missing = await settle(b.service("nothing.here"));
  out.src = b.convertFileSrc("/tmp/a b/c#d.png");
  await b.invoke("report", out);
})();
)JS");
    EXPECT_EQ(r["marker"], "object");
    EXPECT_EQ(r["echo"], (json{{"ok", {{"a", 1}, {"s", "ü"}}}}));
    EXPECT_EQ(r["noArgs"], (json{{"ok", json::object()}}));
    EXPECT_EQ(r["fail"], (json{{"err", "busy"}}));
    EXPECT_EQ(r["failNull"], (json{{"err", nullptr}}));
    EXPECT_EQ(r["unknown"], (json{{"err", "Command library_lis not found"}}));
    EXPECT_EQ(r["bytes"], (json{{"isBuffer", true}, {"length", 1000}, {"b7", 7}, {"b300", 300 % 251}}));
    EXPECT_EQ(r["version"], (json{{"ok", "0.2.0"}}));
    EXPECT_EQ(r["refused"], (json{{"err", "operation process.restart not allowed"}}));
    EXPECT_TRUE(r["missing"].contains("err"));
    EXPECT_EQ(r["src"], "asset://localhost/tmp/a%20b/c%23d.png");
}

TEST(Bridge, EventsReachListenersUntilTheyStop) {
    Harness h;
    json r = h.run(R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const seen = [];
  const stop = await b.listen("ping", (p) => seen.push(p));
  await b.invoke("emit", {});
  for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  await stop();
  await b.invoke("emit", {});
  await new Promise((r) => setTimeout(r, 300));
  await b.invoke("report", { seen });
})();
)JS");
    EXPECT_EQ(r["seen"], (json::array({{{"n", 1}}})));
}

TEST(Bridge, LocalFilesOnlyInsideAllowedFolders) {
    Harness h;
    const fs::path game = h.home.path() / "lib" / "game";
    const fs::path other = h.home.path() / "lib" / "other";
    fs::create_directories(game / "sub");
    fs::create_directories(other);
    std::ofstream(game / "cover.png") << "COVER";
    std::ofstream(game / "sub" / "deep.png") << "DEEP";
    std::ofstream(other / "secret.png") << "SECRET";
    fs::create_symlink(other / "secret.png", game / "link.png");
    const std::string dir = game.string();
    json r = h.run(
        R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const dir = ")JS" + dir + R"JS(";
  const get = async (url) => { try { const res = await fetch(url); return res.status + ":" + (res.ok ? await res.text() : ""); } catch (e) { return "failed"; } };
  const out = {};
  out.cover = await get(b.convertFileSrc(dir + "/cover.png"));
  out.deep = await get(b.convertFileSrc(dir + "/sub/deep.png"));
  out.dotdot = await get("asset://localhost" + dir + "/../other/secret.png");
  out.encoded = await get("asset://localhost" + dir + "/..%2Fother%2Fsecret.png");
  out.link = await get(b.convertFileSrc(dir + "/link.png"));
  out.other = await get(b.convertFileSrc(dir + "/../other/secret.png".replace("/../", "/x/../")));
  await b.invoke("report", out);
})();
)JS",
        [&](shell::AppHandle& app) { app.allow_directory(game); });
    EXPECT_EQ(r["cover"], "200:COVER");
    for (const char* key : {"deep", "dotdot", "encoded", "link", "other"}) {
        EXPECT_NE(r[key].get<std::string>().rfind("200", 0), 0u) << key << ": " << r[key];
    }
}

TEST(Bridge, CallsFromForeignFramesAreRefused) {
    Harness h;
    json r = h.run(R"JS(
(async () => {
  const out = {};
  // A same-origin frame gets no bridge; its direct calls lack the token.
  const got = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data)));
  const frame = document.createElement("iframe");
  frame.src = "/frame.html";
  document.body.appendChild(frame);
  out.frame = await got;
  out.frameMarker = typeof frame.contentWindow.__TEVRASOL__;
  // A call without the token from the page itself is refused as well.
  const res = await fetch("ipc://localhost/echo", { method: "POST", body: "{}", headers: { "X-Tevrasol-Kind": "command" } });
  out.noToken = res.status;
  await window.__TEVRASOL__.invoke("report", out);
})();
)JS");
    EXPECT_EQ(r["frame"], "frame:403");
    EXPECT_EQ(r["frameMarker"], "undefined");
    EXPECT_EQ(r["noToken"], 403);
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "echo"), 0);
}

}  // namespace
