/*
 * Exercises MappedArray by appending over 3 MiB in odd-sized pieces, then moving it, releasing and
 * reusing it, and finally filling a second array with a two-field struct.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/platform/heap.hpp"

TEST(MappedArray, KeepsItsValuesAcrossGrowthAndMoves) {
    shell::heap::MappedArray<char> bytes;
    EXPECT_TRUE(bytes.empty());
    // Past the first mapping and the first pages taken ahead, in pieces of an odd size.
    std::string expected;
    // 3u << 20 is 3 MiB; each piece is the decimal index plus 1000 letters, so sizes vary: 1001
    // bytes at i = 0, 1002 from i = 10.
    for (int i = 0; expected.size() < (3u << 20); ++i) {
        const std::string piece = std::to_string(i) + std::string(1000, static_cast<char>('a' + i % 26));
        bytes.append(piece.data(), piece.size());
        expected += piece;
    }
    bytes.push_back('!');
    expected.push_back('!');
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), expected);

    shell::heap::MappedArray<char> moved(std::move(bytes));
    // The moved-from array reports empty while moved keeps every byte.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), expected);
    moved.release();
    EXPECT_TRUE(moved.empty());
    moved.push_back('x');  // usable again after giving its memory back
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), "x");

    struct Pair {
        std::uint64_t a;
        std::uint32_t b;
    };
    shell::heap::MappedArray<Pair> pairs;
    for (std::uint32_t i = 0; i < 200000; ++i) pairs.push_back(Pair{i * 3ull, i});
    ASSERT_EQ(pairs.size(), 200000u);
    // a is i * 3 computed in 64 bits, so index 199999 holds 599997.
    EXPECT_EQ(pairs[199999].a, 599997u);
    EXPECT_EQ(pairs[123456].b, 123456u);
}
