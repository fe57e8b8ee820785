/*
 * Checks parse_manifest: it picks the entry for the requested platform, drops the leading "v" from
 * the version and returns the notes, date and url. It refuses an entry that lacks url or
 * signature, a platform missing from the manifest, a version that does not parse, non-object JSON
 * and truncated JSON.
 */
#include <gtest/gtest.h>

#include "shell/core/services/updater_manifest.hpp"

namespace up = shell::updater;

TEST(UpdaterManifest, ReadsThePlatformEntryAndRefusesIncompleteOnes) {
    const std::string platform = up::current_platform();
    // Builds a manifest with a single entry for this platform; version is raw JSON text, so it
    // must include its quotes.
    auto manifest = [&](const std::string& entry, const std::string& version = "\"v0.3.0\"") {
        return "{\"version\":" + version + ",\"notes\":\"Fixes\",\"pub_date\":\"2026-11-01T10:00:00Z\"," +
               "\"platforms\":{\"" + platform + "\":" + entry + "}}";
    };
    auto ok = up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})"), platform);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->version, "0.3.0");
    EXPECT_EQ(ok->notes, "Fixes");
    EXPECT_EQ(ok->date, "2026-11-01T10:00:00Z");
    EXPECT_EQ(ok->url, "https://h/t");

    EXPECT_FALSE(up::parse_manifest(manifest(R"({"url":"https://h/t"})"), platform).has_value());
    EXPECT_FALSE(up::parse_manifest(manifest(R"({"signature":"c2ln"})"), platform).has_value());
    // The entry is valid, but it is keyed by the current platform, not by the one asked for.
    EXPECT_FALSE(up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})"), "other-arch")
                     .has_value());
    // "soon" is not a version, so the whole manifest is refused.
    EXPECT_FALSE(
        up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})", "\"soon\""), platform)
            .has_value());
    EXPECT_FALSE(up::parse_manifest("[1]", platform).has_value());
    EXPECT_FALSE(up::parse_manifest("{", platform).has_value());
}
