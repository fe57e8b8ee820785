// The update manifest as the updater reads it: a release for this platform, or an error text.
#include "fuzz/check.hpp"
#include "shell/core/services/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace shell::updater;
    auto release = parse_manifest(fuzz::bytes(data, size), "linux-x86_64");
    if (!release) {
        FUZZ_CHECK(!release.error().empty(), "empty error text");
        return 0;
    }
    FUZZ_CHECK(parse_version(release->version).has_value(), release->version);
    FUZZ_CHECK(!release->url.empty() && !release->signature.empty(), release->version);
    return 0;
}
