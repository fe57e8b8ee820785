// Library benchmarks: listing large libraries, slugify and game.json reading throughput, and
// the memory an import of a 512 MiB file takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <map>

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
    static std::map<int, std::unique_ptr<testing::TempDir>> made;
    auto& slot = made[games];
    if (!slot) {
        slot = std::make_unique<testing::TempDir>();
        const std::string swf = "FWS" + std::string(1021, 'x');
        for (int i = 0; i < games; ++i) {
            const std::string id = "game-" + std::to_string(i);
            const fs::path folder = slot->path() / id;
            fs::create_directory(folder);
            library::GameMeta meta{.id = id,
                                   .source = "catalog",
                                   .title = "Game number " + std::to_string(i),
                                   .slug = id,
                                   .description = "A generated game for the listing benchmark.",
                                   .category = library::Category{"arcade", "Arcade"},
                                   .players = 1,
                                   .thumbnail_url = "https://example.com/" + id + ".png",
                                   .file_url = "https://example.com/" + id + ".swf",
                                   .size = 1024,
                                   .added_at = 1'700'000'000u + static_cast<std::uint64_t>(i % 997)};
            std::ofstream(folder / "game.json", std::ios::binary) << *library::game_json_bytes(meta);
            std::ofstream(folder / "game.swf", std::ios::binary) << swf;
        }
    }
    return slot->path();
}

void BM_LibraryList(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const fs::path& dir = library_of(games);
    testing::RecordingAppHandle app;
    lib::ManagedStates states;
    shell::WorkerPool pool;
    lib::Runtime rt{app, states, pool};
    const auto payload = lib::Payload::from_json({{"dir", dir.string()}});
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
    state.counters["per_game_us"] =
        benchmark::Counter(static_cast<double>(games),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(games);
}
BENCHMARK(BM_LibraryList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_Slugify(benchmark::State& state) {
    const std::string titles[] = {"Süper Mario 64: The Return", "Çılgın Şoför — Gece Yarışı",
                                  "Crème Brûlée Panic!!", "  Space   Quest 2 final  ",
                                  "İstanbul Taxi Driver 2000"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& t : titles) {
            benchmark::DoNotOptimize(library::slugify(t));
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
    const std::string text = *library::game_json_bytes(meta);
    for (auto _ : state) benchmark::DoNotOptimize(library::parse_game_meta(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GameMetaReader);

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
        chunk.replace(0, 3, "FWS");
        out << chunk;
        chunk.replace(0, 3, "xxx");
        for (int i = 1; i < 512; ++i) out << chunk;
    }
    testing::RecordingAppHandle app;
    const long before = max_rss_kib();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tmp.path() / "lib");
        state.ResumeTiming();
        auto entry = library::library_import(app, (tmp.path() / "lib").string(), file.string());
        if (!entry) state.SkipWithError(entry.error().c_str());
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 536'870'912);
}
BENCHMARK(BM_Import512MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
