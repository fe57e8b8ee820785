// Library benchmarks: listing large libraries (alone, and beside the bare file work it has to
// do), slugify and game.json reading throughput, and the memory an import of a 512 MiB file
// takes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "bench/bench_support.hpp"
#include "shell/core/platform/heap.hpp"
#include "src/lib/command.hpp"
#include "src/library/game_meta.hpp"
#include "src/library/ids.hpp"
#include "src/library/import.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tevrasol;

namespace {

// One generated library per size, kept for the whole run.
const fs::path& library_of(int games) {
    // Keyed by game count. Each TempDir lives on the heap behind a unique_ptr and map nodes never
    // move, so the path reference returned below stays valid for the whole run.
    static std::map<int, std::unique_ptr<testing::TempDir>> made;
    // operator[] inserts an empty slot the first time a size is asked for. An empty slot means
    // that library has not been generated yet.
    auto& slot = made[games];
    if (!slot) {
        slot = std::make_unique<testing::TempDir>();
        // "FWS" plus 1021 bytes gives 1024 bytes, the size recorded in each game's meta.
        const std::string swf = "FWS" + std::string(1021, 'x');
        for (int i = 0; i < games; ++i) {
            const std::string id = "game-" + std::to_string(i);
            const fs::path folder = slot->path() / id;
            fs::create_directory(folder);
            // Only even-numbered games get a cover. added_at repeats every 997 games, so large
            // libraries have equal timestamps: games 0 and 997 share one.
            library::GameMeta meta{.id = id,
                                   .source = "catalog",
                                   .title = "Game number " + std::to_string(i),
                                   .slug = id,
                                   .description = "A generated game for the listing benchmark.",
                                   .category = library::Category{"arcade", "Arcade"},
                                   .players = 1,
                                   .cover = i % 2 == 0 ? std::optional<std::string>("cover.png") : std::nullopt,
                                   .thumbnail_url = "https://example.com/" + id + ".png",
                                   .file_url = "https://example.com/" + id + ".swf",
                                   .size = 1024,
                                   .added_at = 1'700'000'000u + static_cast<std::uint64_t>(i % 997)};
            // game.json is written by the library's own serialiser, so the listing reads files in
            // the format it expects.
            std::ofstream(folder / "game.json", std::ios::binary) << *library::game_json_bytes(meta);
            std::ofstream(folder / "game.swf", std::ios::binary) << swf;
            // Gives the cover file only to the even-numbered games that name one in their meta.
            if (i % 2 == 0) std::ofstream(folder / "cover.png", std::ios::binary) << "png";
        }
    }
    return slot->path();
}

// What library_list runs with in the program: a file scope, the managed states, a worker pool.
struct ListingRig {
    // Members are built in declaration order, so rt must stay declared after app, states and pool,
    // whose references it takes.
    explicit ListingRig(const fs::path& dir) : payload(lib::Payload::from_json({{"dir", dir.string()}})) {
        shell::heap::return_large_blocks();  // as the program does at start-up
        // The scope is attached by pointer. Both live in the rig, so the scope lasts as long as
        // the app that uses it.
        app.use_file_scope(&scope);
    }
    testing::RecordingAppHandle app;
    shell::FileScope scope;
    lib::ManagedStates states;
    shell::WorkerPool pool;
    lib::Runtime rt{app, states, pool};
    lib::Payload payload;
};

void BM_LibraryList(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const fs::path& dir = library_of(games);
    ListingRig rig(dir);
    auto& rt = rig.rt;
    const auto& payload = rig.payload;
    lib::invoke_blocking(rt, "library_list", payload);  // warm the page cache
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = lib::invoke_blocking(rt, "library_list", payload);
        if (!reply.ok) state.SkipWithError("library_list failed");
        bytes = reply.body.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["games"] = games;
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    // The counter is games × iterations ÷ time, inverted, so it reports time per game. For
    // example, 10,000 games listed in 50 ms gives 5 µs per game.
    state.counters["per_game_us"] =
        benchmark::Counter(static_cast<double>(games),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Feeds the oN complexity fit over the three library sizes.
    state.SetComplexityN(games);
}
BENCHMARK(BM_LibraryList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The bare file work of a listing in C on `threads` threads: one pass over the folder, then
// open and read each game.json, stat game.swf and the cover. No parsing, no reply.
std::size_t listing_floor(const fs::path& dir, unsigned threads) {
    // dfd stays open for the openat and fstatat lookups below. fdopendir takes ownership of the
    // descriptor it is given, so it gets a dup, and closedir leaves dfd open.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = ::fdopendir(::dup(dfd));
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        // Skipping names that start with '.' drops "." and "..". Entries whose d_type is not
        // DT_DIR, DT_UNKNOWN included, are also left out.
        if (e->d_name[0] != '.' && e->d_type == DT_DIR) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // next hands out blocks of 64 names. bytes gathers each thread's total once, at the end.
    std::atomic<std::size_t> next{0}, bytes{0};
    auto work = [&] {
        char buffer[4096];
        char rel[512];
        std::size_t got = 0;
        for (;;) {
            // Claims the start of a 64-name block. With 130 names, the claims 0, 64 and 128 do
            // work, the last covering only 128 and 129. Any claim at 192 or beyond ends that
            // thread.
            const std::size_t i = next.fetch_add(64);
            if (i >= names.size()) break;
            for (std::size_t j = i; j < std::min(i + 64, names.size()); ++j) {
                struct stat st {};
                std::snprintf(rel, sizeof rel, "%s/game.json", names[j].c_str());
                const int fd = ::openat(dfd, rel, O_RDONLY | O_CLOEXEC);
                // A missing game.json is skipped. An open one is read in 4096-byte pieces that are
                // only counted.
                if (fd >= 0) {
                    ::fstat(fd, &st);
                    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
                    ::close(fd);
                }
                std::snprintf(rel, sizeof rel, "%s/game.swf", names[j].c_str());
                ::fstatat(dfd, rel, &st, 0);
                // The cover is looked up in every folder, though only even-numbered games have
                // one.
                std::snprintf(rel, sizeof rel, "%s/cover.png", names[j].c_str());
                ::fstatat(dfd, rel, &st, 0);
            }
        }
        // Each thread adds its local sum once, so the shared atomic is touched once per thread,
        // not once per read.
        bytes += got;
    };
    std::vector<std::thread> pool;
    // Starts threads - 1 helpers, and the calling thread is the last worker, so threads = 1 runs
    // everything inline.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    ::close(dfd);
    return bytes.load();
}

using bench_support::median_of;
using bench_support::proc_status_kib;
using bench_support::reset_peak_rss;

// library_list as a whole command against its floor, in turn, pair by pair; the peak memory
// the command adds (resident set, from a reset peak) beside its reply, and what it keeps
// once its reply is gone.
void BM_LibraryListVsFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int games = static_cast<int>(state.range(0));
    const fs::path& dir = library_of(games);
    ListingRig rig(dir);
    auto& rt = rig.rt;
    const auto& payload = rig.payload;
    // hardware_concurrency may return 0. The max keeps at least one thread, and the min caps it at
    // eight.
    const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
    (void)lib::invoke_blocking(rt, "library_list", payload);  // the page cache, and the scope's set
    // An untimed floor pass, so both sides start warm.
    listing_floor(dir, threads);
    std::vector<double> floor_ms, command_ms, ratio;
    double reply_bytes = 0, peak_kib = 0, kept_kib = 0;
    // Floor and command run back to back in every iteration, so each ratio pairs runs made under
    // similar cache and load.
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(listing_floor(dir, threads));
        const double f = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The peak is VmHWM after the command minus VmRSS before it, read after the floor pass so
        // the floor's own use is left out.
        const long before = proc_status_kib("VmRSS");
        reset_peak_rss();
        start = Clock::now();
        {
            auto reply = lib::invoke_blocking(rt, "library_list", payload);
            const double c = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!reply.ok) state.SkipWithError("library_list failed");
            reply_bytes = static_cast<double>(reply.body.size());
            peak_kib = std::max(peak_kib, static_cast<double>(proc_status_kib("VmHWM") - before));
            floor_ms.push_back(f);
            command_ms.push_back(c);
            ratio.push_back(c / f);
        }
        kept_kib = std::max(kept_kib, static_cast<double>(proc_status_kib("VmRSS") - before));
    }
    state.counters["games"] = games;
    state.counters["floor_ms_median"] = median_of(floor_ms);
    state.counters["command_ms_median"] = median_of(command_ms);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_median"] = median_of(ratio);
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["reply_MiB"] = reply_bytes / 1048576.0;
    // Peak growth in bytes per reply byte. For example, a 30 MiB peak for a 10 MiB reply gives 3.
    state.counters["peak_growth_per_reply"] = peak_kib * 1024.0 / reply_bytes;
    state.counters["kept_after_MiB"] = kept_kib / 1024.0;
}
BENCHMARK(BM_LibraryListVsFloor)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

void BM_Slugify(benchmark::State& state) {
    // Titles with non-ASCII letters, punctuation and runs of spaces. The 5 in SetItemsProcessed
    // must track this array's length.
    const std::string titles[] = {"Süper Mario 64: The Return", "Çılgın Şoför — Gece Yarışı",
                                  "Crème Brûlée Panic!!", "  Space   Quest 2 final  ",
                                  "İstanbul Taxi Driver 2000"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& t : titles) {
            benchmark::DoNotOptimize(library::slugify(t));
            // Counts UTF-8 bytes, not characters.
            bytes += t.size();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Slugify);

void BM_GameMetaReader(benchmark::State& state) {
    library::GameMeta meta{.id = "some-catalog-game",
                           .source = "catalog",
                           .title = "Some Catalog Game",
                           .slug = "some-catalog-game",
                           .description = "A longer description of the game's plot.",
                           .category = library::Category{"arcade", "Arcade"},
                           .players = 2,
                           .cover = "cover.png",
                           .thumbnail_url = "https://example.com/t.png",
                           .file_url = "https://example.com/g.swf",
                           .favorite = true,
                           .size = 123456,
                           .added_at = 1700000000};
    // Serialised once, so the loop times parsing alone.
    const std::string text = *library::game_json_bytes(meta);
    for (auto _ : state) benchmark::DoNotOptimize(library::parse_game_meta(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GameMetaReader);

// ru_maxrss is the process's peak in kilobytes on Linux. It only ever rises, so growth is measured
// against a reading taken before the loop.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A real 512 MiB file (no holes), imported once: the copy must not read it into memory.
void BM_Import512MiB(benchmark::State& state) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "Huge Game.swf";
    {
        std::ofstream out(file, std::ios::binary);
        std::string chunk(1 << 20, 'x');
        // Only the first MiB starts with "FWS". The marker is overwritten again before the
        // remaining 511 chunks, for 536,870,912 bytes in all.
        chunk.replace(0, 3, "FWS");
        out << chunk;
        chunk.replace(0, 3, "xxx");
        for (int i = 1; i < 512; ++i) out << chunk;
    }
    testing::RecordingAppHandle app;
    const long before = max_rss_kib();
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed removal, so every import writes into an empty library.
        fs::remove_all(tmp.path() / "lib");
        state.ResumeTiming();
        auto entry = library::library_import(app, (tmp.path() / "lib").string(), file.string());
        if (!entry) state.SkipWithError(entry.error().c_str());
    }
    // Because the peak never falls, this growth is the worst over all three imports.
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 536'870'912);
}
BENCHMARK(BM_Import512MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
