#pragma once
// Versions of the program, as update manifests and the running copy name them.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell::updater {

// Semantic Versioning 2.0: major.minor.patch (numbers without leading zeros) with an optional
// "-pre-release" and "+build"; both are dot-separated lists of non-empty identifiers of
// letters, digits and hyphens, and numeric pre-release identifiers have no leading zeros.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};
Result<SemVer> parse_version(std::string_view text);
// Below, equal to or above 0, by Semantic Versioning precedence: a pre-release sorts before
// its release, its identifiers compare one by one (numbers by value and below text, text in
// ASCII order, a shorter list first when all shared ones are equal); build data is ignored.
int compare(const SemVer& a, const SemVer& b);

}  // namespace shell::updater
