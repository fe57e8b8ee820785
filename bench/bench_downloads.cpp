// Download benchmarks against the loopback test server:
//  - BM_Download: throughput of a large body and the peak memory it costs (the file is
//    streamed to disk, so the peak must not grow with the file).
//  - BM_DownloadVsCurl: the same 256 MiB body downloaded by `curl -o` and by the program to
//    the same disk, in turn; the ratio program/curl pair by pair (min, median, max), and
//    beside curl followed by the flush to disk that the program does and curl does not.
//  - BM_ProgressEvents: events per second during a steady download (at most one per 120 ms
//    plus the final one).
//  - BM_CommandLatency: library_list on a 1,000-game library and library_cancel, answered
//    through the dispatcher while N slow downloads hold worker threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "bench/bench_support.hpp"
#include "shell/core/base/logging.hpp"
#include "src/lib/command.hpp"
#include "src/library/download.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tevrasol::testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBlock = 64 * 1024;

using bench_support::median_of;
using bench_support::proc_status_kib;
using bench_support::reset_peak_rss;

ScriptedReply big_body(std::uint64_t blocks, std::chrono::milliseconds every = {}) {
    ScriptedReply r;
    r.pieces = {{"FWS" + std::string(kBlock - 3, 'x'), 1, {}}, {std::string(kBlock, 'y'), blocks - 1, every}};
    return r;
}

void quiet_logs() { shell::logging::set_outputs({}); }

// A download of `path` from `server` into a game called `slug`.
tevrasol::library::DownloadRequest request_for(const tevrasol::testing::HttpTestServer& server,
                                               const std::string& path, std::string slug, std::string title) {
    tevrasol::library::DownloadRequest request;
    request.slug = std::move(slug);
    request.title = std::move(title);
    request.file_url = server.url(path);
    return request;
}

void BM_Download(benchmark::State& state) {
    quiet_logs();
    const std::uint64_t mib = static_cast<std::uint64_t>(state.range(0));
    tevrasol::testing::HttpTestServer server;
    server.on("/big.swf", big_body(mib * 1024 * 1024 / kBlock));
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app(tmp.path());
    tevrasol::library::DownloadState downloads;
    const auto request = request_for(server, "/big.swf", "big", "Big");

    long peak_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tmp.path() / "lib");
        const long before = proc_status_kib("VmRSS");
        reset_peak_rss();
        state.ResumeTiming();
        auto entry = tevrasol::library::download_game(app, downloads, tmp.path() / "lib", request);
        state.PauseTiming();
        if (!entry) state.SkipWithError(entry.error().c_str());
        peak_growth = std::max(peak_growth, proc_status_kib("VmHWM") - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * 1024 * 1024));
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_growth);
    state.counters["peak_rss_KiB"] = static_cast<double>(proc_status_kib("VmHWM"));
}
BENCHMARK(BM_Download)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs a program to its end; its exit status, or -1 when it could not be started.
int run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The floor of a download: `curl -o` of the same body from the same server to the same disk.
void BM_DownloadVsCurl(benchmark::State& state) {
    quiet_logs();
    const std::uint64_t mib = static_cast<std::uint64_t>(state.range(0));
    constexpr std::size_t kPiece = 1 << 20;
    tevrasol::testing::HttpTestServer server;
    ScriptedReply reply;
    reply.pieces = {{"FWS" + std::string(kPiece - 3, 'x'), 1, {}}, {std::string(kPiece, 'y'), mib - 1, {}}};
    server.on("/big.swf", reply);
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app(tmp.path());
    tevrasol::library::DownloadState downloads;
    const auto request = request_for(server, "/big.swf", "big", "Big");
    const fs::path curl_file = tmp.path() / "curl.swf";

    std::vector<double> ours, curl, ratio, flushed;
    long peak_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tmp.path() / "lib");
        fs::remove(curl_file);
        auto start = Clock::now();
        const int curl_status = run_program({"curl", "-s", "-o", curl_file.string(), request.file_url});
        const double curl_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (curl_status != 0) {
            state.SkipWithError("curl is not available or failed");
            break;
        }
        // The program flushes the file to disk before it puts the game in place (a crash
        // must never leave half a game); curl -o does not. The same flush of curl's file.
        start = Clock::now();
        const int fd = ::open(curl_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
        const double flush_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        fs::remove(curl_file);
        const long before = proc_status_kib("VmRSS");
        reset_peak_rss();
        state.ResumeTiming();
        start = Clock::now();
        auto entry = tevrasol::library::download_game(app, downloads, tmp.path() / "lib", request);
        const double ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        if (!entry) state.SkipWithError(entry.error().c_str());
        peak_growth = std::max(peak_growth, proc_status_kib("VmHWM") - before);
        ours.push_back(ours_ms);
        curl.push_back(curl_ms);
        ratio.push_back(ours_ms / curl_ms);
        flushed.push_back(ours_ms / (curl_ms + flush_ms));
        state.ResumeTiming();
    }
    if (ratio.empty()) return;
    state.counters["ours_ms_median"] = median_of(ours);
    state.counters["curl_ms_median"] = median_of(curl);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_median"] = median_of(ratio);
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["vs_curl_and_flush_min"] = *std::min_element(flushed.begin(), flushed.end());
    state.counters["vs_curl_and_flush_median"] = median_of(flushed);
    state.counters["vs_curl_and_flush_max"] = *std::max_element(flushed.begin(), flushed.end());
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_growth);
}
BENCHMARK(BM_DownloadVsCurl)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void BM_ProgressEvents(benchmark::State& state) {
    quiet_logs();
    tevrasol::testing::HttpTestServer server;
    // 64 MiB paced at one 64 KiB block per millisecond: a download of a couple of seconds.
    server.on("/paced.swf", big_body(1024, std::chrono::milliseconds(1)));
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app(tmp.path());
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    app.on_record = [&](const json&) {
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
    };
    tevrasol::library::DownloadState downloads;
    const auto request = request_for(server, "/paced.swf", "paced", "Paced");

    double rate = 0, min_gap_ms = 1e9, events = 0, seconds = 0;
    for (auto _ : state) {
        fs::remove_all(tmp.path() / "lib");
        times.clear();
        const auto start = Clock::now();
        auto entry = tevrasol::library::download_game(app, downloads, tmp.path() / "lib", request);
        const auto end = Clock::now();
        if (!entry) state.SkipWithError(entry.error().c_str());
        seconds = std::chrono::duration<double>(end - start).count();
        events = static_cast<double>(times.size());
        rate = events / seconds;
        // The last event is the final one and may follow the one before it at once.
        for (std::size_t i = 1; i + 1 < times.size(); ++i) {
            min_gap_ms = std::min(min_gap_ms, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        }
    }
    state.counters["events"] = events;
    state.counters["seconds"] = seconds;
    state.counters["events_per_s"] = rate;
    state.counters["allowed_per_s"] = 1.0 / 0.120 + 1.0 / seconds;
    state.counters["min_gap_ms"] = min_gap_ms;
}
BENCHMARK(BM_ProgressEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A library of `games` game folders, written as the download would write them.
void make_library(const fs::path& dir, int games) {
    for (int i = 0; i < games; ++i) {
        const std::string id = "game-" + std::to_string(i);
        fs::create_directories(dir / id);
        std::ofstream(dir / id / "game.swf") << "FWS\x0a";
        tevrasol::library::GameMeta meta;
        meta.id = id;
        meta.source = "catalog";
        meta.title = "Game " + std::to_string(i);
        meta.slug = id;
        meta.players = 1;
        meta.size = 4;
        meta.added_at = 1'700'000'000 + static_cast<std::uint64_t>(i);
        (void)tevrasol::library::write_meta(dir / id, meta);
    }
}

tevrasol::lib::CallReply call(const tevrasol::lib::Runtime& rt, const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<tevrasol::lib::CallReply>>();
    auto future = promise->get_future();
    const bool found = tevrasol::lib::invoke_handler(
        rt, tevrasol::lib::Call{name, tevrasol::lib::Payload::from_json(std::move(args)),
                                [promise](tevrasol::lib::CallReply r) { promise->set_value(std::move(r)); }});
    if (!found) return {false, false, "\"not found\""};
    return future.get();
}

// state.range(0): slow downloads running; state.range(1): 0 = library_list, 1 = library_cancel.
void BM_CommandLatency(benchmark::State& state) {
    quiet_logs();
    const int slow = static_cast<int>(state.range(0));
    const bool list = state.range(1) == 0;
    tevrasol::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "lib";
    make_library(dir, 1000);
    tevrasol::testing::HttpTestServer server;
    // 64 bytes every 50 ms: a download that lasts far longer than the measurement.
    ScriptedReply trickle;
    trickle.length = ScriptedReply::Length::Chunked;
    trickle.pieces = {{"FWS\x0a", 1, {}}, {std::string(64, 'x'), 100000, std::chrono::milliseconds(50)}};
    server.on("/slow.swf", trickle);

    tevrasol::testing::RecordingAppHandle app(tmp.path());
    tevrasol::lib::ManagedStates states;
    shell::WorkerPool pool;  // the program's pool settings
    tevrasol::lib::Runtime rt{app, states, pool};

    std::vector<std::future<tevrasol::lib::CallReply>> running;
    for (int i = 0; i < slow; ++i) {
        auto promise = std::make_shared<std::promise<tevrasol::lib::CallReply>>();
        running.push_back(promise->get_future());
        json game = {{"slug", "slow-" + std::to_string(i)}, {"title", "Slow"}, {"players", 1},
                     {"fileUrl", server.url("/slow.swf")}};
        tevrasol::lib::invoke_handler(rt, tevrasol::lib::Call{"library_download",
                                                              tevrasol::lib::Payload::from_json(
                                                                  {{"dir", dir.string()}, {"game", game}}),
                                                              [promise](tevrasol::lib::CallReply r) {
                                                                  promise->set_value(std::move(r));
                                                              }});
    }
    // Wait until every download is receiving its body.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(states.downloads.running_ids().size()) < slow || server.active() < slow) {
        if (Clock::now() > deadline) {
            state.SkipWithError("downloads did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    double worst_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto reply = list ? call(rt, "library_list", {{"dir", dir.string()}})
                                : call(rt, "library_cancel", {{"id", "nobody"}});
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worst_ms = std::max(worst_ms, ms);
        if (!reply.ok) state.SkipWithError(reply.body.c_str());
        benchmark::DoNotOptimize(reply.body.size());
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["still_running"] = static_cast<double>(states.downloads.running_ids().size());
    state.counters["pool_threads"] = static_cast<double>(pool.thread_count());

    for (const auto& id : states.downloads.running_ids()) states.downloads.cancel(id);
    for (auto& f : running) f.wait();
}
BENCHMARK(BM_CommandLatency)
    ->ArgsProduct({{0, 32}, {0, 1}})
    ->ArgNames({"slow_downloads", "cancel_instead_of_list"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
