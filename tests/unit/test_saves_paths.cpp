/*
 * Table tests for two save-file checks. ensure_json_path accepts a path only when its last named
 * component has a name before a .json extension, in any letter case, and it returns that path
 * unchanged. utf8_error returns nothing for valid UTF-8, and otherwise a message naming the broken
 * sequence and where it starts.
 */
#include <gtest/gtest.h>

#include "src/support/saves.hpp"

using namespace tevrasol::support;

TEST(SavesPath, OnlyAJsonExtensionOfTheLastComponentPasses) {
    struct Case {
        const char* path;
        bool ok;
    };
    // A trailing separator or "." after the last name still passes, while ".." after it fails;
    // ".json" alone, a bare trailing dot and extensions that only start or nearly match ".json"
    // fail.
    const Case cases[] = {
        {"/home/u/saves.json", true},     {"saves.JSON", true},         {"backup/saves.Json", true},
        {"a.b.json", true},               {"dir.json/x.json", true},    {"saves.json/", true},
        {"saves.json/.", true},           {"/home/u/saves.json.txt", false}, {"saves", false},
        {".json", false},                 {"dir/.json", false},         {"saves.", false},
        {"saves..", false},               {"saves.json/..", false},     {"/", false},
        {"", false},                      {"dir.json/saves", false},    {"saves.jsonx", false},
        {"saves.jso", false},
    };
    for (const auto& c : cases) {
        auto r = ensure_json_path(c.path);
        // Printing the path lets a failure name its case; an accepted path must also come back
        // byte for byte as given.
        EXPECT_EQ(r.has_value(), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(r->string(), c.path);
        } else {
            EXPECT_EQ(r.error(), "invalid-path") << c.path;
        }
    }
}

TEST(SavesUtf8, DecodingErrorsNameTheSequenceAndIndex) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // The byte count is the valid start of the broken sequence, at least 1: in x E2 82 28 the lead
    // byte and one continuation are fine before 0x28 breaks it, giving 2 from index 1, while a
    // lead byte that can never start, or cannot be followed by the next byte, counts 1. A sequence
    // cut off by the end of the text is reported as incomplete instead.
    const std::vector<Case> cases = {
        {"plain {\"a\":1}", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},  // a byte-order mark is a character like any other
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", std::nullopt},
        {std::string("nul\0ok", 6), std::nullopt},
        {"ab\xFF" "cd", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"x\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"\xF0\x9F\x8E\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error(c.text), c.error) << c.text;
}
