// slugify and the text helpers it builds on, over any bytes.
#include <algorithm>

#include "fuzz/check.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/ids.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tevrasol::library;
    const auto text = fuzz::bytes(data, size);

    const std::string lossy = lossy_utf8(text);
    FUZZ_CHECK(shell::utf8::valid(lossy), lossy);
    FUZZ_CHECK(shell::utf8::valid(text) == (lossy == text), lossy);

    const std::string slug = slugify(text);
    FUZZ_CHECK(slug.size() <= 60, slug);
    FUZZ_CHECK(std::all_of(slug.begin(), slug.end(),
                           [](char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }),
               slug);
    FUZZ_CHECK(!slug.starts_with('-'), slug);
    FUZZ_CHECK(slug.find("--") == std::string::npos, slug);
    FUZZ_CHECK(slug.empty() || is_valid_id(slug), slug);
    // A slug is its own slug, but for a "-" left at the end by the 60-character cut.
    std::string trimmed = slug;
    while (trimmed.ends_with('-')) trimmed.pop_back();
    FUZZ_CHECK(slugify(slug) == trimmed, slug);

    const std::string collapsed = collapse_whitespace(lossy);
    FUZZ_CHECK(!collapsed.starts_with(' ') && !collapsed.ends_with(' '), collapsed);
    FUZZ_CHECK(collapsed.find("  ") == std::string::npos, collapsed);
    FUZZ_CHECK(collapse_whitespace(collapsed) == collapsed, collapsed);
    FUZZ_CHECK(count_chars(collapsed) <= count_chars(lossy), collapsed);
    return 0;
}
