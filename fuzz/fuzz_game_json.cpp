// game.json as read from a game folder: the strict reader, then the writer. Whatever the
// reader accepts must be written back to bytes that read as the same record, and writing
// those bytes again must give them unchanged.
#include "fuzz/check.hpp"
#include "src/library/game_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tevrasol::library;
    const auto text = fuzz::bytes(data, size);
    auto meta = parse_game_meta(text);
    if (!meta) {
        FUZZ_CHECK(!meta.error().empty(), "empty error text");
        return 0;
    }
    auto bytes = game_json_bytes(*meta);
    FUZZ_CHECK(bytes.has_value(), bytes.error());
    auto again = parse_game_meta(*bytes);
    FUZZ_CHECK(again.has_value(), again.error());
    FUZZ_CHECK(*again == *meta, *bytes);
    auto bytes_again = game_json_bytes(*again);
    FUZZ_CHECK(bytes_again.has_value() && *bytes_again == *bytes, *bytes);
    return 0;
}
