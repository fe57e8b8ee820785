/*
 * Checks that json_read::integer enforces the u8 range and integer type, and pins the exact error
 * text for out-of-range, negative, fractional and wrong-type input.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "shell/core/base/json_read.hpp"

TEST(JsonRead, IntegersAndTypes) {
    using nlohmann::json;
    EXPECT_EQ(*shell::json_read::integer<std::uint8_t>(json(255), "u8"), 255);
    // 256 is one past the u8 maximum, so it is a value error rather than a type error.
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(256), "u8").error(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(-1), "u8").error(),
              "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(shell::json_read::integer<std::uint8_t>(json(1.5), "u8").error(),
              "invalid type: floating point `1.5`, expected u8");
    EXPECT_EQ(shell::json_read::string(json::array()).error(), "invalid type: sequence, expected a string");
}
