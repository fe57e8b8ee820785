// The local-file scope as every listing uses it: each game folder of the library is allowed
// again on every listing, so the cost per folder must not grow with the library.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/core/bridge/file_scope.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void BM_AllowEveryGameFolderAgain(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    tevrasol::testing::TempDir dir;
    std::vector<fs::path> paths;
    paths.reserve(static_cast<std::size_t>(folders));
    for (int i = 0; i < folders; ++i) {
        paths.push_back(dir.path() / ("game-" + std::to_string(i)));
        fs::create_directory(paths.back());
    }
    shell::FileScope scope;
    for (const auto& p : paths) scope.allow_directory(p);
    for (auto _ : state) {
        for (const auto& p : paths) scope.allow_directory(p);
    }
    state.counters["per_folder_us"] =
        benchmark::Counter(static_cast<double>(folders),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_AllowEveryGameFolderAgain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
