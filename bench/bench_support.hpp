#pragma once
// Small helpers the benchmark programs share: the process's memory figures and medians.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bench_support {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1 when it is not there.
inline long proc_status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Resets the peak resident set (VmHWM) to the current one.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double median_of(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

}  // namespace bench_support
