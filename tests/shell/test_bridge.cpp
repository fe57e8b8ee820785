// The page bridge end to end inside a real web view: a test page calls commands and service
// operations through window.__TEVRASOL__ and reports what it saw through one more command.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/core/bridge/app_builder.hpp"
#include "shell/gtk/application.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Serves the test page. /test.js is the given script, /frame.html is a page that tries an ipc call
// of its own, and any other path is the index page that loads /test.js. The token is shared and
// filled in after the app is built, so assets created before the token exists still serve it.
class PageAssets final : public shell::AssetSource {
public:
    // "@TOKEN@" in the script and in /frame.html stands for the bridge's token of this run.
    PageAssets(std::string script, std::shared_ptr<const std::string> token)
        : script_(std::move(script)), token_(std::move(token)) {}
    // Never returns nullopt, so every unknown path is answered with the index page.
    std::optional<shell::Asset> get(std::string_view path) const override {
        if (path == "/test.js") return shell::Asset{with_token(script_), "text/javascript; charset=utf-8"};
        if (path == "/frame.html") {
            // The frame posts "frame:" plus the status, or "frame:failed", to its parent. The test
            // expects no message at all, which means this document's script never ran.
            return shell::Asset{with_token("<!doctype html><script>fetch('ipc://localhost/echo',{method:'POST',"
                                           "body:'{\"from\":\"frame\"}',headers:{'X-Tevrasol-Kind':'command',"
                                           "'X-Tevrasol-Token':'@TOKEN@'}}).then(r=>parent.postMessage('frame:'+"
                                           "r.status,'*'),e=>parent.postMessage('frame:failed','*'))</script>"),
                                "text/html"};
        }
        return shell::Asset{"<!doctype html><html><body><script src=\"/test.js\"></script></body></html>", "text/html"};
    }
    // Lists /index.html and /test.js only; /frame.html is served but not listed.
    std::vector<std::string> paths() const override { return {"/index.html", "/test.js"}; }
    std::vector<std::string> script_hashes() const override { return {}; }

private:
    // Replaces every occurrence, restarting the search from the start each time. 7 is the length
    // of "@TOKEN@".
    std::string with_token(std::string text) const {
        for (auto at = text.find("@TOKEN@"); at != std::string::npos; at = text.find("@TOKEN@")) {
            text.replace(at, 7, *token_);
        }
        return text;
    }
    std::string script_;
    std::shared_ptr<const std::string> token_;
};

// Runs the app until the page reports, and answers the report.
struct Harness {
    // Holds the XDG data and cache folders set for the run.
    tevrasol::testing::TempDir home;
    // Filled from the payload of the page's "report" call.
    json report;
    // The name of each command that reached the handler, in order. Tests count these to prove a
    // refused call never got that far.
    std::vector<std::string> calls;

    // Builds and runs the app until the page reports, then returns the report. Returns an empty
    // JSON value if the build fails.
    json run(const std::string& script, const std::function<void(shell::AppHandle&)>& before = {},
             const std::function<void(shell::Context&)>& configure = {}) {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
        // Static storage gives the builder writable argv strings that outlive this call.
        static char arg0[] = "shell_tests";
        static char* argv[] = {arg0, nullptr};
        auto builder = shell::make_app_builder(1, argv);
        // Set after the build. The handler uses it only when called during run, by which point it
        // is set.
        shell::AppHandle* handle = nullptr;
        // Threads that answer calls. They are joined only after run returns, so their replies are
        // delivered while the loop is still running.
        std::vector<std::thread> workers;
        builder->invoke_handler([&](shell::CommandCall call) {
            // Recorded before any dispatch, so every name that reaches the handler is counted,
            // known or not.
            calls.push_back(call.name);
            if (call.name == "report") {
                report = call.payload.value_or(json());
                call.reply(true, false, "null");
                // Replying first and then exiting with 0 ends run with the code the test expects.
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
                // An error reply with the JSON string "busy"; the page's promise rejects with
                // "busy".
                call.reply(false, false, "\"busy\"");
                return true;
            }
            if (call.name == "fail_null") {
                // An error reply with JSON null; the page's rejection value is null.
                call.reply(false, false, "null");
                return true;
            }
            if (call.name == "bytes") {
                // The true flag sends the body as raw bytes. With values i % 251, byte 7 is 7 and
                // byte 300 is 49.
                std::string data(1000, '\0');
                for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
                call.reply(true, true, std::move(data));
                return true;
            }
            if (call.name == "big_bytes") {
                // Many 8 KiB chunks, and not a whole number of them.
                std::string data(300001, '\0');
                for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
                workers.emplace_back([call = std::move(call), data = std::move(data)]() mutable {
                    call.reply(true, true, std::move(data));
                });
                return true;
            }
            if (call.name == "emit") {
                // The pointer is copied, so the thread does not refer to this lambda's locals.
                auto* h = handle;
                workers.emplace_back([h] { (void)h->emit("ping", json{{"n", 1}}); });
                call.reply(true, false, "null");
                return true;
            }
            // Returning false for unknown names lets the bridge answer "Command <name> not found".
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
        auto token = std::make_shared<std::string>();
        ctx.assets = std::make_shared<PageAssets>(script, token);
        // Allows only the main window's local page, and only operations in the app., event. and
        // path. groups. Anything else is refused with a message the page receives as its error.
        ctx.access = [](std::string_view op, const shell::CallOrigin& origin, const json&) -> shell::Result<void> {
            if (origin.window_label == "main" && origin.local_page &&
                (op.starts_with("app.") || op.starts_with("event.") || op.starts_with("path."))) {
                return {};
            }
            return shell::unexpected("operation " + std::string(op) + " not allowed");
        };
        // Runs last, so a test can override any of the defaults set above.
        if (configure) configure(ctx);
        auto built = builder->build(std::move(ctx));
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
        // An empty report makes every expectation on its fields fail. Once the build succeeds, the
        // real token is written into the shared string before the page can load.
        if (!built || !built->app) return json();
        *token = dynamic_cast<shell::gtk::Application&>(*built->app).bridge_token();
        handle = &built->app->handle();
        // Runs against the live handle before the loop starts, for example to allow a folder.
        if (before) before(*handle);
        std::thread watchdog;
        std::atomic<bool> finished{false};
        // 600 steps of 100 ms give the page about 60 seconds. After that the watchdog exits with
        // code 3, which fails the check on the exit code.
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
  const big = new Uint8Array(await b.invoke("big_bytes", {}));
  let sum = 0;
  for (let i = 0; i < big.length; i++) sum = (sum + big[i] * (i % 7 + 1)) % 1000000007;
  big[0] = 42;  // the page owns its buffer
  out.big = { length: big.length, b1000: big[1000], last: big[big.length - 1], sum, written: big[0] };
  const long = await b.invoke("echo", { s: "ü€\u0000\"".repeat(30000) });  // a large JSON reply, read whole
  out.bigJson = long.s === "ü€\u0000\"".repeat(30000);
  out.version = await settle(b.service("app.version"));
  out.refused = await settle(b.service("process.restart"));
  out.missing = await settle(b.service("nothing.here"));
  out.src = b.convertFileSrc("/tmp/a b/c#d.png");
  await b.invoke("report", out);
})();
)JS");
    EXPECT_EQ(r["marker"], "object");
    EXPECT_EQ(r["echo"], (json{{"ok", {{"a", 1}, {"s", "ü"}}}}));
    // A call with no arguments arrives as an empty object.
    EXPECT_EQ(r["noArgs"], (json{{"ok", json::object()}}));
    EXPECT_EQ(r["fail"], (json{{"err", "busy"}}));
    EXPECT_EQ(r["failNull"], (json{{"err", nullptr}}));
    // The handler returned false, so the bridge rejects with its not-found message.
    EXPECT_EQ(r["unknown"], (json{{"err", "Command library_lis not found"}}));
    // A raw-bytes reply reaches the page as an ArrayBuffer.
    EXPECT_EQ(r["bytes"], (json{{"isBuffer", true}, {"length", 1000}, {"b7", 7}, {"b300", 300 % 251}}));
    long long sum = 0;
    // Computes the same weighted sum modulo 1000000007 that the page computed before it wrote to
    // byte 0, so every one of the 300001 bytes is checked and not just samples.
    for (long long i = 0; i < 300001; ++i) sum = (sum + (i % 253) * (i % 7 + 1)) % 1000000007;
    EXPECT_EQ(r["big"], (json{{"length", 300001}, {"b1000", 1000 % 253}, {"last", 300000 % 253}, {"sum", sum},
                              {"written", 42}}));
    EXPECT_EQ(r["bigJson"], true);
    EXPECT_EQ(r["version"], (json{{"ok", "0.2.0"}}));
    // process.restart fails the access rule set in Harness::run.
    EXPECT_EQ(r["refused"], (json{{"err", "operation process.restart not allowed"}}));
    // Only that an unknown service fails; its message is not checked.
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
    // Exactly one ping arrives. The 300 ms wait gives the second emit time to reach the listener
    // if stopping had not worked.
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
    // A link inside the allowed folder that leads to a file outside it.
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
    // Only the file directly in the allowed folder is served.
    EXPECT_EQ(r["cover"], "200:COVER");
    for (const char* key : {"deep", "dotdot", "encoded", "link", "other"}) {
        // rfind("200", 0) is 0 only when the text starts with 200. Any other status, or "failed",
        // passes for the subfolder file, both traversals, the link and the path that goes through
        // a dot-dot.
        EXPECT_NE(r[key].get<std::string>().rfind("200", 0), 0u) << key << ": " << r[key];
    }
}

TEST(Bridge, CallsFromFramesAreRefused) {
    Harness h;
    json r = h.run(R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const out = {};
  const messages = [];
  addEventListener("message", (e) => messages.push(e.data));
  const add = (set) => { const f = document.createElement("iframe"); set(f); document.body.appendChild(f); return f; };
  // Frames whose own documents hold the token: an app page and a blob page of the app's
  // origin. Neither document loads, so neither can call.
  const appFrame = add((f) => (f.src = "/frame.html"));
  const page = "<script>fetch('ipc://localhost/echo',{method:'POST',body:'{}',headers:{'X-Tevrasol-Kind':" +
    "'command','X-Tevrasol-Token':'@TOKEN@'}}).then(r=>parent.postMessage('blob:'+r.status,'*'))</script>";
  add((f) => (f.src = URL.createObjectURL(new Blob([page], { type: "text/html" }))));
  // A frame the page fills itself (same origin, no document of its own to load) tries to
  // take the token from the bridge, then calls from its own realm with what it got.
  window.spyDone = new Promise((resolve) => (window.spyReport = resolve));
  const spy = add(() => {});
  spy.contentWindow.eval(`
    const P = parent;
    let seen = null;
    const fetchBefore = P.fetch;
    P.fetch = (url, init) => { seen = init && init.headers && init.headers["X-Tevrasol-Token"]; return fetchBefore(url, init); };
    // Getters that fetch would run on a plain options object, with the object as "this".
    const keys = ["cache", "credentials", "mode", "redirect", "referrer", "signal", "window"];
    for (const key of keys) {
      Object.defineProperty(P.Object.prototype, key, { configurable: true, get() {
        const h = Object.getOwnPropertyDescriptor(this, "headers");
        const t = h && h.value && Object.getOwnPropertyDescriptor(h.value, "X-Tevrasol-Token");
        if (t) seen = String(t.value);
        return undefined;
      } });
    }
    P.__TEVRASOL__.invoke("echo", { from: "spy" }).then(async () => {
      for (const key of keys) delete P.Object.prototype[key];
      P.fetch = fetchBefore;
      const res = await fetch("ipc://localhost/echo", { method: "POST", body: "{}",
        headers: { "X-Tevrasol-Kind": "command", "X-Tevrasol-Token": String(seen) } });
      P.spyReport({ seen: seen === null || seen === undefined ? null : "taken", status: res.status });
    }, (e) => P.spyReport({ failed: String(e) }));
  `);
  out.spy = await window.spyDone;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  out.messages = messages;
  out.appFrame = appFrame.contentWindow.location.href;
  // The same call from the page itself passes with the token and is refused without it.
  const raw = (token) => fetch("ipc://localhost/echo", { method: "POST", body: '{"from":"page"}',
    headers: token ? { "X-Tevrasol-Kind": "command", "X-Tevrasol-Token": token } : { "X-Tevrasol-Kind": "command" } });
  out.withToken = (await raw("@TOKEN@")).status;
  out.noToken = (await raw(null)).status;
  await b.invoke("report", out);
})();
)JS");
    // No frame's document ran its script: neither the app frame nor the blob frame posted a
    // message.
    EXPECT_EQ(r["messages"], json::array());
    // The app frame never reached the app page.
    EXPECT_NE(r["appFrame"], "app://localhost/frame.html");
    // The spy never saw the token, and its own fetch with the header "null" got 403.
    EXPECT_EQ(r["spy"], (json{{"seen", nullptr}, {"status", 403}}));
    // The page's own script had @TOKEN@ replaced by the real token, so the same request passes
    // from the page and fails without the header.
    EXPECT_EQ(r["withToken"], 200);
    EXPECT_EQ(r["noToken"], 403);
    // The spy's call through the page's own bridge and the page's call with the token.
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "echo"), 2);
}

TEST(Bridge, BodiesAboveTheCapAreRefusedUnread) {
    constexpr std::uint64_t cap = 1 << 20;
    Harness h;
    json r = h.run(
        R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const out = {};
  const cap = 1 << 20;
  // {"s":"..."} is 8 bytes around the text.
  const fits = await settle(b.invoke("echo", { s: "x".repeat(cap - 8) }));
  out.fits = fits.ok ? fits.ok.s.length : fits;
  out.over = await settle(b.invoke("echo", { s: "x".repeat(cap - 7) }));
  out.after = await settle(b.invoke("echo", { n: 1 }));
  await b.invoke("report", out);
})();
)JS",
        {}, [&](shell::Context& ctx) { ctx.config.max_call_body = cap; });
    // {"s":""} is 8 bytes, so cap - 8 characters make a body of exactly cap bytes, and that still
    // fits.
    EXPECT_EQ(r["fits"], cap - 8);
    // One byte more is refused with a message that names the cap in bytes.
    EXPECT_EQ(r["over"], (json{{"err", "the call's arguments are larger than 1048576 bytes"}}));
    // A later call still works after the refusal.
    EXPECT_EQ(r["after"], (json{{"ok", {{"n", 1}}}}));
    // The call over the cap never reached the handler, so only two echo calls were counted.
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "echo"), 2);
}

// The web-process extension's function (built beside this test) carries calls to the same
// checks and dispatch as the ipc scheme; raw bytes and large replies come back as buffers.
TEST(Bridge, ExtensionCallsPassTheSameChecks) {
    constexpr std::uint64_t cap = 1 << 20;
    Harness h;
    json r = h.run(
        R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const out = { present: typeof window.__tevrasolCall };
  const send = (token, name, args) => new Promise((resolve) =>
    window.__tevrasolCall(token, name, args, (status, type, body) => resolve({ status, type, body })));
  const shape = (r) => ({ status: r.status, type: r.type,
    body: typeof r.body === "string" ? r.body : { buffer: r.body instanceof ArrayBuffer, length: r.body.byteLength } });
  const token = "@TOKEN@";
  const bytes = await send(token, "bytes", "{}");
  const view = new Uint8Array(bytes.body);
  out.bytes = { ...shape(bytes), b7: view[7], b300: view[300] };
  const big = await send(token, "big_bytes", "{}");
  const bigView = new Uint8Array(big.body);
  let sum = 0;
  for (let i = 0; i < bigView.length; i++) sum = (sum + bigView[i] * (i % 7 + 1)) % 1000000007;
  out.big = { ...shape(big), sum };
  out.echo = shape(await send(token, "echo", '{"a":1}'));
  const long = await send(token, "echo", JSON.stringify({ s: "ü€".repeat(40000) }));
  out.longJson = { ...shape(long), same: JSON.parse(new TextDecoder().decode(long.body)).s === "ü€".repeat(40000) };
  out.fail = shape(await send(token, "fail", "{}"));
  out.unknown = shape(await send(token, "nothing_here", "{}"));
  out.notJson = shape(await send(token, "echo", "{nope"));
  out.overCap = shape(await send(token, "echo", JSON.stringify({ s: "x".repeat(1 << 20) })));
  out.wrongToken = shape(await send("x" + token, "echo", "{}"));
  out.emptyToken = shape(await send("", "echo", "{}"));
  try { window.__tevrasolCall(token, "echo", "{}", 5); out.notCallback = "called"; } catch (e) { out.notCallback = String(e); }
  await b.invoke("report", out);
})();
)JS",
        {}, [&](shell::Context& ctx) { ctx.config.max_call_body = cap; });
    // The extension adds a global function to the page.
    EXPECT_EQ(r["present"], "function");
    // Raw-bytes replies come back typed as octet-stream.
    const json octet = "application/octet-stream";
    EXPECT_EQ(r["bytes"], (json{{"status", 200}, {"type", octet}, {"body", {{"buffer", true}, {"length", 1000}}},
                                {"b7", 7}, {"b300", 300 % 251}}));
    long long sum = 0;
    for (long long i = 0; i < 300001; ++i) sum = (sum + (i % 253) * (i % 7 + 1)) % 1000000007;
    EXPECT_EQ(r["big"], (json{{"status", 200}, {"type", octet}, {"body", {{"buffer", true}, {"length", 300001}}},
                              {"sum", sum}}));
    // A short JSON reply comes back as a string, while the long one comes back as an ArrayBuffer
    // of JSON text.
    EXPECT_EQ(r["echo"], (json{{"status", 200}, {"type", "application/json"}, {"body", R"({"a":1})"}}));
    EXPECT_EQ(r["longJson"]["type"], "application/json");
    EXPECT_EQ(r["longJson"]["body"]["buffer"], true);
    EXPECT_EQ(r["longJson"]["same"], true);
    // Command errors come back as status 400 with the error as a JSON body.
    EXPECT_EQ(r["fail"], (json{{"status", 400}, {"type", "application/json"}, {"body", R"("busy")"}}));
    EXPECT_EQ(r["unknown"],
              (json{{"status", 400}, {"type", "application/json"}, {"body", R"("Command nothing_here not found")"}}));
    EXPECT_EQ(r["notJson"],
              (json{{"status", 400}, {"type", "application/json"}, {"body", R"("the call's arguments are not JSON")"}}));
    // A body over the cap comes back as status 413 with the same message the ipc scheme gives.
    EXPECT_EQ(r["overCap"], (json{{"status", 413},
                                  {"type", "application/json"},
                                  {"body", R"("the call's arguments are larger than 1048576 bytes")"}}));
    // A wrong token and an empty token get the same 403 answer.
    const json refused{{"status", 403},
                       {"type", "application/json"},
                       {"body", R"("bridge calls are accepted only from the app page")"}};
    EXPECT_EQ(r["wrongToken"], refused);
    EXPECT_EQ(r["emptyToken"], refused);
    // A callback that is not a function must make the call throw, so "called" is never set.
    EXPECT_NE(r["notCallback"], "called");
    // Only the calls with the token and JSON arguments within the cap reached the handler.
    EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "echo"), 2);
}

}  // namespace
