/*
 * Tests the game id rule, slugify, and the text helpers lossy_utf8, collapse_whitespace and
 * count_chars against tables of inputs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "src/library/ids.hpp"

using namespace tevrasol::library;

// Valid ids are 1 to 120 bytes of lowercase ASCII letters, digits and hyphens, so a lone hyphen
// passes; upper case, other punctuation, non-ASCII bytes or an embedded NUL are refused.
TEST(GameId, Rule) {
    for (std::string ok : std::vector<std::string>{"-", "a--b", "123", "abc-def-9", std::string(120, 'a')})
        EXPECT_TRUE(is_valid_id(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"", "Abc", "a_b", "a.b", "a b", "\xC3\xA7", ".abc.part",
                                                    "a/b", std::string(121, 'a'), std::string("a\0b", 3)}) {
        EXPECT_FALSE(is_valid_id(bad)) << bad;
    }
}

TEST(Slugify, Table) {
    struct Case {
        std::string in, out;
    };
    // Slugs are lowercase ASCII; each run of other characters becomes one hyphen, trimmed at both
    // ends. Only some accented letters fold to ASCII while others act as separators, and the
    // result is cut to 60 characters, which can leave a trailing hyphen, as the 59-a case shows.
    const Case cases[] = {
        {"  Hello,   World!  ", "hello-world"},
        {"\xC3\x87\xC4\xB1lg\xC4\xB1n \xC5\x9E"
         "of\xC3\xB6r",
         "cilgin-sofor"},                             // Çılgın Şoför
        {"S\xC3\xBCper Mario 64", "super-mario-64"},  // Süper
        {"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9"
         "e",
         "cr-me-br-l-e"},                                         // Crème Brûlée
        {"\xC4\xB0stanbul", "i-stanbul"},                         // İstanbul
        {"\xC3\x9Cnl\xC3\xBC Oyun", "unlu-oyun"},                 // Ünlü Oyun
        {"\xC4\x9E\xC3\x96\xC3\x9C\xC5\x9E\xC3\x87I", "gousci"},  // ĞÖÜŞÇI: upper case folds too
        {"Stra\xC3\x9F"
         "e",
         "stra-e"},  // ß is not folded
        {"---", ""},
        {"!?", ""},
        {"", ""},
        {"a - b", "a-b"},
        {"a_b", "a-b"},
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1 2", "2"},  // Greek letters are separators
        {"bad \xFF\xFE bytes", "bad-bytes"},
        {std::string(59, 'a') + " b", std::string(59, 'a') + "-"},
        {std::string(70, 'a'), std::string(60, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

TEST(TextHelpers, LossyAndWhitespace) {
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    // collapse_whitespace trims both ends and turns each run of whitespace in the input into one
    // space.
    EXPECT_EQ(collapse_whitespace("  Space \t Quest\xE3\x80\x80 2\n"), "Space Quest 2");
    EXPECT_EQ(collapse_whitespace(" \t "), "");
    // count_chars counts code points, not bytes: two two-byte characters and one ASCII letter give
    // 3.
    EXPECT_EQ(count_chars("\xC3\xBC\xC3\xBC"
                          "a"),
              3u);
}
