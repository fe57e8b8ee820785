// Saves files at the import limit: the UTF-8 check alone, a whole import and an export.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "shell/core/base/logging.hpp"
#include "src/support/saves.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// JSON-like text with some non-ASCII characters, like a backup of saved games.
std::string saves_text(std::size_t size) {
    // Each chunk carries a two-byte and a three-byte UTF-8 sequence, so the check meets non-ASCII
    // input throughout.
    const std::string chunk = "{\"key\":\"player-progress\",\"value\":\"lvl=12;caf\xC3\xA9;\xE2\x82\xAC\"},";
    std::string out = "[";
    while (out.size() + chunk.size() + 1 < size) out += chunk;
    // The loop leaves room for at least ']', so resize only pads with spaces, and the text comes
    // out at exactly size bytes. For example, 1 << 20 gives 1,048,576 bytes.
    out.resize(size - 1, ' ');
    out += ']';
    return out;
}

void BM_Utf8Check(benchmark::State& state) {
    const std::string text = saves_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tevrasol::support::utf8_error(text));
    // Bytes are counted from range(0), which equals the text's length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Utf8Check)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_SavesImport(benchmark::State& state) {
    tevrasol::testing::TempDir dir;
    const auto path = (dir.path() / "saves.json").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << saves_text(static_cast<std::size_t>(state.range(0)));
    }
    // The file is written once, before the loop, so each iteration reads the same file.
    for (auto _ : state) {
        auto text = tevrasol::support::saves_import(path);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SavesImport)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_SavesExport(benchmark::State& state) {
    tevrasol::testing::TempDir dir;
    const auto path = (dir.path() / "saves.json").string();
    const std::string text = saves_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Every iteration overwrites the same path with the same text.
        auto done = tevrasol::support::saves_export(path, text);
        if (!done) state.SkipWithError(done.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Export stops at 16 MiB, while the check and the import go to 64 MiB.
BENCHMARK(BM_SavesExport)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main in place of BENCHMARK_MAIN, so logging is silenced before any benchmark
// runs.
int main(int argc, char** argv) {
    shell::logging::set_outputs({});  // the info line of every import and export is not measured
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
