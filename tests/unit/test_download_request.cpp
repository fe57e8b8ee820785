/*
 * Checks the reader for a download request from the page and the registry of running downloads.
 * read_download_request takes an object by key or a seven-element array by position, checks only
 * types and ranges and not contents, and refuses with exact messages. DownloadState hands out one
 * cancel flag per running id, and cancel and finish act on it by exact id. The registry's lock can
 * be poisoned, after which start refuses and the readers report nothing running.
 */
#include <gtest/gtest.h>

#include "src/library/download.hpp"

using nlohmann::json;
using tevrasol::library::DownloadState;
using tevrasol::library::read_download_request;

namespace {

// Valid but edgy on purpose: an empty title, zero players, a fileUrl that is no URL and a null
// thumbnail all pass, since only types are checked.
json full() {
    return {{"slug", "Space Race"},     {"title", ""},   {"description", "d"},
            {"category", {{"slug", "a"}, {"name", "A"}}}, {"players", 0},
            {"fileUrl", "not even a url"}, {"thumbnailUrl", nullptr}};
}

}  // namespace

TEST(DownloadRequestReader, ObjectAndArrayForms) {
    json object = full();
    // An unknown key, even holding a nested object, is ignored.
    object["rating"] = {{"nested", true}};
    auto r = read_download_request(object);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->slug, "Space Race");
    EXPECT_EQ(r->title, "");
    EXPECT_EQ(r->description, "d");
    ASSERT_TRUE(r->category);
    EXPECT_EQ(r->category->slug, "a");
    EXPECT_EQ(r->category->name, "A");
    EXPECT_EQ(r->players, 0);
    EXPECT_EQ(r->file_url, "not even a url");
    EXPECT_EQ(r->thumbnail_url, std::nullopt);

    // description, category and thumbnailUrl may be missing; 255 is the top of the players range.
    auto minimal = read_download_request({{"slug", "s"}, {"title", "t"}, {"players", 255}, {"fileUrl", "u"}});
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->description, std::nullopt);
    EXPECT_EQ(minimal->category, std::nullopt);
    EXPECT_EQ(minimal->thumbnail_url, std::nullopt);
    EXPECT_EQ(minimal->players, 255);

    auto array = read_download_request(json::array({"s", "t", nullptr, nullptr, 3, "u", nullptr}));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->players, 3);
    // In the array form the category is itself a two-element array of slug and then name.
    auto category_array = read_download_request(json::array({"s", "t", "d", {"a", "A"}, 3, "u", "c"}));
    ASSERT_TRUE(category_array) << category_array.error();
    EXPECT_EQ(category_array->category->name, "A");
    EXPECT_EQ(category_array->thumbnail_url, "c");
}

TEST(DownloadRequestReader, Refusals) {
    struct Case {
        json value;
        std::string error;
    };
    // Both helpers start from full(), so each case breaks exactly one thing, or names which of two
    // missing fields is reported.
    auto without = [](std::initializer_list<const char*> keys) {
        json v = full();
        for (const char* k : keys) v.erase(k);
        return v;
    };
    auto with = [](const char* key, json value) {
        json v = full();
        v[key] = std::move(value);
        return v;
    };
    // players must be an integer from 0 to 255, and strings and fractions are not converted. A
    // required string may not be null. When two fields are missing, the earlier field in
    // declaration order is the one named.
    const std::vector<Case> cases = {
        {with("players", 256), "invalid value: integer `256`, expected u8"},
        {with("players", -1), "invalid value: integer `-1`, expected u8"},
        {with("players", 2.5), "invalid type: floating point `2.5`, expected u8"},
        {with("players", "4"), "invalid type: string \"4\", expected u8"},
        {with("slug", nullptr), "invalid type: null, expected a string"},
        {with("description", 1), "invalid type: integer `1`, expected a string"},
        {with("category", {{"slug", "a"}}), "missing field `name`"},
        {without({"fileUrl"}), "missing field `fileUrl`"},
        {without({"title", "fileUrl"}), "missing field `title`"},
        {without({"players", "fileUrl"}), "missing field `players`"},
        {json::array({"s", "t", nullptr, nullptr, 3, "u"}),
         "invalid length 6, expected struct DownloadRequest with 7 elements"},
        {json::array({"s", "t", nullptr, nullptr, 3, "u", nullptr, 1}),
         "invalid length 8, expected fewer elements in array"},
        {json("s"), "invalid type: string \"s\", expected struct DownloadRequest"},
    };
    for (const auto& c : cases) {
        auto r = read_download_request(c.value);
        ASSERT_FALSE(r) << c.value.dump();
        EXPECT_EQ(r.error(), c.error) << c.value.dump();
    }
}

TEST(DownloadStateRegistry, RegistersCancelsAndSurvivesPoisoning) {
    DownloadState state;
    // start gives a flag that is still false; a second start of the same id gives nothing until
    // finish.
    auto flag = state.start("a");
    ASSERT_TRUE(flag);
    EXPECT_FALSE((*flag)->load());
    EXPECT_FALSE(state.start("a"));
    EXPECT_TRUE(state.is_running("a"));
    EXPECT_EQ(state.running_ids(), std::vector<std::string>{"a"});
    EXPECT_FALSE(state.idle());
    // cancel matches the id exactly, so an unknown id and a different case leave the flag unset.
    state.cancel("b");
    state.cancel("A");
    EXPECT_FALSE((*flag)->load());
    state.cancel("a");
    EXPECT_TRUE((*flag)->load());
    state.finish("a");
    EXPECT_TRUE(state.idle());
    // After finish, the old flag is no longer the registry's, so cancelling "a" now sets only this
    // one.
    auto fresh = state.start("a");  // a later download gets its own flag
    ASSERT_TRUE(fresh);
    EXPECT_FALSE((*fresh)->load());

    // Poisoned: starts are busy, the entry stays, the readers see nothing running.
    try {
        // Throwing while the guard is held poisons the lock as the guard unwinds. From then on
        // start refuses, cancel and finish change nothing (so idle() stays false), and running_ids
        // and is_running report nothing.
        auto guard = state.running.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(state.start("b"));
    state.cancel("a");
    EXPECT_FALSE((*fresh)->load());
    state.finish("a");
    EXPECT_TRUE(state.running_ids().empty());
    EXPECT_FALSE(state.is_running("a"));
    EXPECT_FALSE(state.idle());
}
