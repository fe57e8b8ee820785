/*
 * Checks that parse_version and compare follow semantic versioning precedence. Numbers compare
 * numerically, a prerelease ranks below its release, build metadata is ignored, numeric
 * identifiers rank below alphanumeric ones, and a longer prerelease with an equal prefix ranks
 * higher. Each pair is checked in both orders, and malformed strings are refused.
 */
#include <gtest/gtest.h>

#include "shell/core/services/updater_version.hpp"

namespace up = shell::updater;

TEST(UpdaterVersion, SemanticVersioningPrecedence) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"0.10.0", "0.9.9", 1},          {"1.0.0-beta", "1.0.0", -1},       {"1.0.0+abc", "1.0.0", 0},
        {"0.2.0", "0.3.0", -1},          {"2.0.0", "1.99.99", 1},           {"1.0.0-rc.10", "1.0.0-rc.9", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1}, {"1.0.0-rc.1", "1.0.0", -1},      {"1.0.0-1", "1.0.0-a", -1},
        {"1.0.0-a-b", "1.0.0-a", 1},     {"1.0.0-x.7.z.92", "1.0.0-x.7.z.92+b.01", 0},
        {"1.0.0-2", "1.0.0-10", -1},     {"18446744073709551615.0.0", "1.0.0", 1},
    };
    for (const auto& c : cases) {
        auto a = up::parse_version(c.a), b = up::parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int r = up::compare(*a, *b);
        // Reduces compare's result to -1, 0 or 1, since only its sign is expected to matter.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        r = up::compare(*b, *a);
        EXPECT_EQ((r > 0) - (r < 0), -c.sign) << c.b << " vs " << c.a;
    }
    // Refused: wrong part counts, leading zeros, empty identifiers, characters outside letters,
    // digits and hyphen, surrounding spaces, stray signs, and 18446744073709551616, one past the
    // largest 64-bit value, which is accepted above.
    for (const char* bad : {"", "1..2", "a.b.c", "1.2.3.4", "-1", "0.2", "2", "01.2.3", "1.02.3", "1.2.03",
                            "1.2.3-", "1.2.3-rc..1", "1.2.3-rc.01", "1.2.3-rc.", "1.2.3+", "1.2.3+a..b",
                            "1.2.3-r\xc3\xa9", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "+1.2.3", "1.2.3-+b",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(up::parse_version(bad).has_value()) << bad;
}
