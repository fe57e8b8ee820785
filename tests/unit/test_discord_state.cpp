/*
 * Checks how a presence update from the page is read and turned into an activity payload.
 * read_presence accepts an object keyed by name or a seven-element array in field order, and
 * refuses anything else with an exact message. build_activity maps a Presence and the product icon
 * URL to the activity JSON, choosing which image is large or small and dropping a button that
 * lacks its label or URL. Text fields are cut to byte limits on UTF-8 character boundaries with
 * truncate_utf8, while over-long URLs are left out whole.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/discord/discord_state.hpp"

using namespace tevrasol::discord;
using nlohmann::json;

namespace {
// Passed as the product icon; it is the large image whenever the presence has none, and the small
// image when it has one.
const std::string kIcon = "https://example.test/icons/icon-512.png";
}

// Nulls read the same as absent keys, unknown keys such as "other" are ignored, and the array form
// is positional: details, state, startedAt, image, imageText, buttonLabel, buttonUrl.
TEST(PresenceReader, ObjectAndArrayForms) {
    struct Case {
        json input;
        std::optional<Presence> expected;  // nullopt: refused with `error`
        std::string error;
    };
    const Presence full{"Title", "Arcade", 1700000000, "https://c/x.png", "Cover", "Open", "https://s/games/x"};
    // startedAt must be a whole number fitting a signed 64-bit value: -5 is accepted, 1.5 and 2^63
    // are refused. Arrays need exactly seven elements, and the messages for six and eight differ.
    const std::vector<Case> cases = {
        {json{{"details", "Only"}}, Presence{.details = "Only"}, ""},
        {json{{"details", "T"}, {"state", nullptr}, {"startedAt", nullptr}, {"other", 5}}, Presence{.details = "T"}, ""},
        {json{{"details", "Title"},
              {"state", "Arcade"},
              {"startedAt", 1700000000},
              {"image", "https://c/x.png"},
              {"imageText", "Cover"},
              {"buttonLabel", "Open"},
              {"buttonUrl", "https://s/games/x"}},
         full, ""},
        {json::array({"Title", "Arcade", 1700000000, "https://c/x.png", "Cover", "Open", "https://s/games/x"}), full, ""},
        {json::array({"T", nullptr, -5, nullptr, nullptr, nullptr, nullptr}),
         Presence{"T", std::nullopt, -5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
        {json::array({"T", nullptr, nullptr, nullptr, nullptr, nullptr}), std::nullopt,
         "invalid length 6, expected struct Presence with 7 elements"},
        {json::array({"T", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), std::nullopt,
         "invalid length 8, expected fewer elements in array"},
        {json{{"state", "x"}}, std::nullopt, "missing field `details`"},
        {json{{"details", "T"}, {"startedAt", 1.5}}, std::nullopt, "invalid type: floating point `1.5`, expected i64"},
        {json{{"details", "T"}, {"startedAt", 9223372036854775808ULL}}, std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {json{{"details", 3}}, std::nullopt, "invalid type: integer `3`, expected a string"},
        {json{{"details", "T"}, {"image", false}}, std::nullopt, "invalid type: boolean `false`, expected a string"},
        {json("T"), std::nullopt, "invalid type: string \"T\", expected struct Presence"},
    };
    for (const auto& c : cases) {
        auto got = read_presence(c.input);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.input.dump() << ": " << got.error();
            EXPECT_EQ(*got, *c.expected) << c.input.dump();
        } else {
            ASSERT_FALSE(got.has_value()) << c.input.dump();
            EXPECT_EQ(got.error(), c.error) << c.input.dump();
        }
    }
}

// details is always sent, state only when present, and started_at becomes timestamps.start.
// large_text is imageText or "Tevrasol". A button appears only when both its label and URL are
// given.
TEST(Activity, ShapesOfPresence) {
    struct Case {
        Presence presence;
        json expected;
    };
    const std::vector<Case> cases = {
        {Presence{.details = "Browsing the library"},
         json{{"details", "Browsing the library"}, {"assets", {{"large_image", kIcon}, {"large_text", "Tevrasol"}}}}},
        {Presence{.details = "Game", .state = "Arcade", .started_at = 1700000000, .image = "https://c/x.png"},
         json{{"details", "Game"},
              {"state", "Arcade"},
              {"timestamps", {{"start", 1700000000}}},
              {"assets",
               {{"large_image", "https://c/x.png"},
                {"large_text", "Tevrasol"},
                {"small_image", kIcon},
                {"small_text", "Tevrasol"}}}}},
        {Presence{"Game", std::nullopt, std::nullopt, std::nullopt, "Cover text", "Open", std::nullopt},
         json{{"details", "Game"}, {"assets", {{"large_image", kIcon}, {"large_text", "Cover text"}}}}},
        {Presence{"Game", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "https://s/g"},
         json{{"details", "Game"}, {"assets", {{"large_image", kIcon}, {"large_text", "Tevrasol"}}}}},
        {Presence{"Game", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Open on Tevrasol", "https://s/g"},
         json{{"details", "Game"},
              {"assets", {{"large_image", kIcon}, {"large_text", "Tevrasol"}}},
              {"buttons", json::array({{{"label", "Open on Tevrasol"}, {"url", "https://s/g"}}})}}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_activity(c.presence, kIcon), c.expected) << c.expected.dump();
}

// Expected lengths: 127 + 3 = 130 bytes of title are cut to 127, since the euro sign would not fit
// whole, and 200 bytes of state are cut to 128, a 128-byte cap. The label's 31 + 2 bytes are cut
// to 31.
TEST(Activity, DiscordLimitsAreKeptOnCharacterBoundaries) {
    // 127 ASCII bytes then a 3-byte character: the character does not fit and goes whole.
    const std::string long_title = std::string(127, 'a') + "\xE2\x82\xAC" + "tail";
    const std::string long_label = std::string(31, 'b') + "\xC3\xA9" + "more";
    const std::string long_url = "https://s/" + std::string(600, 'u');
    Presence p{long_title, std::string(200, 's'), std::nullopt, long_url, long_title, long_label, "https://s/g"};
    const json a = build_activity(p, kIcon);
    EXPECT_EQ(a["details"], std::string(127, 'a'));
    EXPECT_EQ(a["state"], std::string(128, 's'));
    EXPECT_EQ(a["assets"]["large_text"], std::string(127, 'a'));
    EXPECT_EQ(a["buttons"][0]["label"], std::string(31, 'b'));
    // A URL past Discord's limit is left out, never cut: the product icon shows instead.
    EXPECT_EQ(a["assets"]["large_image"], kIcon);
    EXPECT_FALSE(a["assets"].contains("small_image"));

    // A 610-byte button URL removes the whole "buttons" entry, label included.
    p.button_url = long_url;
    EXPECT_FALSE(build_activity(p, kIcon).contains("buttons"));

    // The cap counts bytes: a 4-byte character under a cap of 3 leaves nothing, a cap of 6 keeps
    // "ab" plus the character, and 5 cuts back to "ab".
    EXPECT_EQ(truncate_utf8("\xF0\x9F\x8E\xAE", 3), "");
    EXPECT_EQ(truncate_utf8("ab\xF0\x9F\x8E\xAE", 6), "ab\xF0\x9F\x8E\xAE");
    EXPECT_EQ(truncate_utf8("ab\xF0\x9F\x8E\xAE", 5), "ab");
}

// Only the scheme and the path are checked here, so the host part can be anything.
TEST(Activity, ProductIconComesFromTheSiteOrigin) {
    const std::string url = product_icon_url();
    EXPECT_TRUE(url.ends_with("/icons/icon-512.png"));
    EXPECT_TRUE(url.starts_with("https://") || url.starts_with("http://"));
}
