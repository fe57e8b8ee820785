// Versions of the update manifest and of the running program. Input: up to three versions,
// one a line. Each parses or fails with a text; those that parse are ordered consistently
// (reflexive, antisymmetric, transitive).
#include <vector>

#include "fuzz/check.hpp"
#include "shell/core/services/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace shell::updater;
    std::string_view text = fuzz::bytes(data, size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto v = parse_version(line);
        if (!v) {
            FUZZ_CHECK(!v.error().empty(), line);
            continue;
        }
        FUZZ_CHECK(compare(*v, *v) == 0, line);
        versions.push_back(*v);
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            const int ab = compare(a, b);
            FUZZ_CHECK(ab >= -1 && ab <= 1, "compare answers -1, 0 or 1");
            FUZZ_CHECK(ab == -compare(b, a), "compare is antisymmetric");
            for (const auto& c : versions) {
                if (ab <= 0 && compare(b, c) <= 0) FUZZ_CHECK(compare(a, c) <= 0, "compare is transitive");
            }
        }
    }
    return 0;
}
