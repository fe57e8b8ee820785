// Answering app-protocol requests from the embedded asset table: the largest asset (with the
// SWF engine in the table, its WebAssembly module), the page, and the lookup alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "config/embedded_assets.hpp"
#include "shell/core/bridge/asset_source.hpp"

namespace {

// The table is built once, on the first call, from the embedded asset table, and every benchmark
// in the run shares it.
const shell::EmbeddedAssets& assets() {
    static const shell::EmbeddedAssets table(tevrasol::config::embedded_asset_table());
    return table;
}

// Walks every listed path and keeps the entry with the greatest original_size. Only a strictly
// larger size replaces the current best, so the first of several equal entries wins. With no paths
// it returns nullptr.
const shell::EmbeddedAsset* largest() {
    const shell::EmbeddedAsset* best = nullptr;
    for (const auto& path : assets().paths()) {
        const auto* e = assets().find(path);
        if (best == nullptr || e->original_size > best->original_size) best = e;
    }
    return best;
}

// The entry is resolved once, outside the timed loop, only for the label and the byte count. Each
// iteration repeats the whole get from the URI, including asset_request_path.
void answer(benchmark::State& state, std::string uri) {
    const auto* entry = assets().resolve(shell::asset_request_path(uri));
    for (auto _ : state) {
        auto asset = assets().get(shell::asset_request_path(uri));
        benchmark::DoNotOptimize(asset);
    }
    state.SetLabel(std::string(entry->path) + " " + std::to_string(entry->size) + " -> " +
                   std::to_string(entry->original_size) + " bytes");
    // Throughput counts original_size per iteration, not the entry's size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry->original_size));
}

void BM_AnswerLargestAsset(benchmark::State& state) { answer(state, std::string(largest()->path)); }
BENCHMARK(BM_AnswerLargestAsset)->Unit(benchmark::kMillisecond);

// The URI carries a query string, which asset_request_path is given as part of the request.
void BM_AnswerPage(benchmark::State& state) { answer(state, "/library?x=1"); }
BENCHMARK(BM_AnswerPage)->Unit(benchmark::kMicrosecond);

// Times resolve alone, without get, on one fixed request path.
void BM_ResolveOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(assets().resolve(shell::asset_request_path("/assets/not-there.js")));
    }
}
BENCHMARK(BM_ResolveOnly);

}  // namespace
BENCHMARK_MAIN();
