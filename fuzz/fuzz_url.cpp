// check_url over any bytes. An accepted URL serialises to a text that check_url accepts and
// serialises unchanged, with the same components.
#include "fuzz/check.hpp"
#include "src/library/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tevrasol::library;
    auto url = check_url(fuzz::bytes(data, size));
    if (!url) {
        FUZZ_CHECK(url.error() == "invalid-url", url.error());
        return 0;
    }
    FUZZ_CHECK(url->scheme == "http" || url->scheme == "https", url->scheme);
    const std::string href = url->href();
    auto again = check_url(href);
    FUZZ_CHECK(again.has_value(), href);
    FUZZ_CHECK(again->href() == href, href + " -> " + again->href());
    FUZZ_CHECK(*again == *url, href);
    return 0;
}
