// The library's answer for games (LibraryEntry), written by its own fast JSON writer: for any
// record and paths, including texts that are not UTF-8, it must give exactly what the JSON
// library gives, or fail exactly when the JSON library refuses.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/check.hpp"
#include "src/library/game_meta.hpp"

namespace {

using namespace tevrasol::library;
using ojson = nlohmann::ordered_json;

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return std::nullopt;
    return in.ConsumeRandomLengthString(64);
}

LibraryEntry make_entry(FuzzedDataProvider& in) {
    LibraryEntry e;
    GameMeta& m = e.meta;
    m.id = in.ConsumeRandomLengthString(32);
    m.source = in.ConsumeRandomLengthString(16);
    m.title = in.ConsumeRandomLengthString(64);
    m.slug = maybe_text(in);
    m.description = maybe_text(in);
    if (in.ConsumeBool()) m.category = Category{in.ConsumeRandomLengthString(16), in.ConsumeRandomLengthString(16)};
    m.players = in.ConsumeIntegral<std::uint8_t>();
    m.cover = maybe_text(in);
    m.thumbnail_url = maybe_text(in);
    m.file_url = maybe_text(in);
    m.favorite = in.ConsumeBool();
    m.size = in.ConsumeIntegral<std::uint64_t>();
    m.added_at = in.ConsumeIntegral<std::uint64_t>();
    e.swf_path = in.ConsumeRandomLengthString(64);
    if (in.ConsumeBool()) e.cover_path = in.ConsumeRandomLengthString(64);
    return e;
}

// The JSON library's compact text, or nothing when it refuses a text.
std::optional<std::string> reference(const ojson& value) {
    try {
        return value.dump();
    } catch (const ojson::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<LibraryEntry> entries;
    ojson list = ojson::array();
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(make_entry(in));
        list.push_back(entry_to_json(entries.back()));
    }
    for (const auto& e : entries) {
        const auto expected = reference(entry_to_json(e));
        const auto got = entry_json(e);
        FUZZ_CHECK(got.has_value() == expected.has_value(), got ? *got : got.error());
        if (got) FUZZ_CHECK(*got == *expected, *got);
        if (!got) FUZZ_CHECK(got.error().starts_with("JSON error: "), got.error());
    }
    const auto expected = reference(list);
    const auto got = entries_json(entries);
    FUZZ_CHECK(got.has_value() == expected.has_value(), got ? *got : got.error());
    if (got) FUZZ_CHECK(*got == *expected, *got);
    return 0;
}
