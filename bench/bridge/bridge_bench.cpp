// Bridge benchmark inside a real web view (run under a display, e.g. xvfb-run -a): the
// round trip of a small command page -> native (answered on a worker thread) -> page, over
// 1,000 calls, beside bare fetches (GET, and POST with a command-sized body) of one of the
// page's own files through the app scheme, and raw-byte replies of 100 MiB into an ArrayBuffer.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "shell/core/bridge/app_builder.hpp"
#include "shell/core/base/worker_pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using json = nlohmann::json;

// The script the web view runs. It makes 100 untimed warm-up calls and then times 1,000 sequential
// "ping" invokes. It does the same for GETs of /bench.js, then records only a total for 1,000
// POSTs, and times three "bytes" invokes. All figures go back in one "report" command, whose
// handler ends the run.
constexpr const char* kPage = R"JS(
(async () => {
  const b = window.__TEVRASOL__;
  const out = {};
  for (let i = 0; i < 100; i++) await b.invoke("ping", { enabled: false });
  const t = [];
  const all = performance.now();
  for (let i = 0; i < 1000; i++) {
    const s = performance.now();
    await b.invoke("ping", { enabled: false });
    t.push(performance.now() - s);
  }
  out.totalMs = performance.now() - all;
  out.times = t;
  // The floor: a bare fetch of one of the page's own files through the app scheme, which is
  // also answered off the main thread, with no command, token or JSON around it.
  for (let i = 0; i < 100; i++) await (await fetch("/bench.js", { cache: "no-store" })).text();
  const f = [];
  const allFetches = performance.now();
  for (let i = 0; i < 1000; i++) {
    const s = performance.now();
    await (await fetch("/bench.js", { cache: "no-store" })).text();
    f.push(performance.now() - s);
  }
  out.fetchTimes = f;
  out.fetchTotalMs = performance.now() - allFetches;
  const allPosts = performance.now();
  for (let i = 0; i < 1000; i++) await (await fetch("/bench.js", { method: "POST", body: '{"enabled":false}', cache: "no-store" })).text();
  out.postTotalMs = performance.now() - allPosts;
  out.bytes = [];
  for (let i = 0; i < 3; i++) {
    const s = performance.now();
    const buf = await b.invoke("bytes", {});
    out.bytes.push({ ms: performance.now() - s, length: buf.byteLength });
  }
  await b.invoke("report", out);
})();
)JS";

// Two answers only: /bench.js gets the script above, and every other path, /index.html included,
// gets the HTML that loads it.
class Page final : public shell::AssetSource {
public:
    std::optional<shell::Asset> get(std::string_view path) const override {
        if (path == "/bench.js") return shell::Asset{kPage, "text/javascript"};
        return shell::Asset{"<!doctype html><script src=\"/bench.js\"></script>", "text/html"};
    }
    std::vector<std::string> paths() const override { return {"/index.html", "/bench.js"}; }
    std::vector<std::string> script_hashes() const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    // The two XDG variables point data and cache folders under a temporary directory, so anything
    // following the XDG base-directory rules writes there instead of the user's folders.
    tevrasol::testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    auto builder = shell::make_app_builder(argc, argv);
    shell::WorkerPool pool;
    // Set only after build succeeds. The "report" branch uses it, and that command can only come
    // from the page while run() is executing.
    shell::AppHandle* handle = nullptr;
    json report;
    const std::size_t big = 100u * 1024u * 1024u;
    // Returning false leaves a command unhandled. "report" is answered on the calling thread and
    // then asks the app to exit with status 0, which makes run() return.
    builder->invoke_handler([&](shell::CommandCall call) {
        if (call.name == "report") {
            report = call.payload.value_or(json());
            call.reply(true, false, "null");
            handle->exit(0);
            return true;
        }
        if (call.name != "ping" && call.name != "bytes") return false;
        // The call is moved into the pool task, so the reply comes from a worker thread. "ping"
        // answers with JSON null. "bytes" answers with `big` copies of one byte as a raw reply,
        // which the page reads as an ArrayBuffer.
        pool.spawn([call = std::move(call), big] {
            if (call.name == "ping") return call.reply(true, false, "null");
            call.reply(true, true, std::string(big, '\7'));
        });
        return true;
    });
    shell::Context ctx;
    ctx.config.product_name = "Tevrasol";
    ctx.config.version = "0.2.0";
    ctx.config.identifier = "org.example.tevrasol-bench";
    shell::WindowConfig window;
    window.width = 800;
    window.height = 600;
    ctx.config.windows.push_back(window);
    ctx.assets = std::make_shared<Page>();
    // Lets every command through, whatever its origin or arguments.
    ctx.access = [](std::string_view, const shell::CallOrigin&, const json&) -> shell::Result<void> { return {}; };
    auto built = builder->build(std::move(ctx));
    if (!built || !built->app) {
        // When the build succeeded but produced no app, the message is empty.
        std::fprintf(stderr, "cannot start: %s\n", built ? "" : built.error().c_str());
        return 1;
    }
    handle = &built->app->handle();
    // A non-zero run status, or no report object from the page, counts as failure.
    if (built->app->run() != 0 || !report.is_object()) return 1;

    // Copies one array out of the report, sorted ascending for the percentile lookups.
    auto sorted = [&](const char* key) {
        auto v = report[key].get<std::vector<double>>();
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto times = sorted("times");
    const auto fetches = sorted("fetchTimes");
    // Nearest-rank lookup: the index is floor(p/100 × n), clamped to the last element. With 1,000
    // samples, p50 reads index 500 and p99 reads index 990; p = 100 would give 1000, clamped to
    // 999.
    auto pct = [](const std::vector<double>& v, double p) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100 * v.size()))];
    };
    std::printf("command round trip (1000 calls): median %.3f ms, p99 %.3f ms, mean %.3f ms\n", pct(times, 50),
                pct(times, 99), report["totalMs"].get<double>() / 1000);
    // The page's clock is coarse (whole milliseconds here), so the ratio is taken of the means.
    const double fetch_mean = report["fetchTotalMs"].get<double>() / 1000;
    // Ratio of the means, e.g. a 0.40 ms round trip over a 0.20 ms fetch prints 2.00.
    std::printf("bare app-scheme fetch (1000 calls): median %.3f ms, p99 %.3f ms, mean %.3f ms; "
                "round trip / fetch (means) %.2f\n",
                pct(fetches, 50), pct(fetches, 99), fetch_mean, report["totalMs"].get<double>() / 1000 / fetch_mean);
    std::printf("bare app-scheme POST of a command-sized body (1000 calls): mean %.3f ms\n",
                report["postTotalMs"].get<double>() / 1000);
    // Throughput assumes 100 MiB per reply, so 500 ms prints 100 / 0.5 = 200 MiB/s. The length
    // printed beside it is the byte count that actually arrived.
    for (const auto& b : report["bytes"]) {
        const double ms = b["ms"].get<double>();
        std::printf("100 MiB raw-byte reply: %.0f ms (%.0f MiB/s), %lld bytes\n", ms, 100.0 / (ms / 1000),
                    b["length"].get<long long>());
    }
    return 0;
}
