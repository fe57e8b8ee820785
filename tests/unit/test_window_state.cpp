/*
 * Tests window state handling. WindowStateFile saves and reloads states by window label, at_least
 * raises a size to a minimum, fit_to_area shrinks and moves a state into a work area without going
 * below the minimum, and corrupt files or records read as absent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "shell/core/services/window_state.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

using nlohmann::json;
using tevrasol::testing::TempDir;

// Whole-file reading and writing of the fixtures.
constexpr auto& slurp = tevrasol::testing::read_file;
constexpr auto& spit = tevrasol::testing::write_file;

TEST(WindowState, RoundTripAndMinimum) {
    TempDir dir;
    const auto file = dir.path() / std::string(shell::kWindowStateFileName);
    shell::WindowStateFile states(file);
    // A file that does not exist yet holds no states.
    EXPECT_FALSE(states.get("main"));
    shell::WindowState s{1400, 900, 40, -20, true, false, false};
    states.put("main", s);
    states.put("other", shell::WindowState{300, 200, std::nullopt, std::nullopt, false, true, true});
    ASSERT_TRUE(states.save());
    shell::WindowStateFile again(file);
    EXPECT_EQ(again.get("main"), s);
    EXPECT_EQ(again.get("other")->x, std::nullopt);
    // The visible flag is not stored in the saved record.
    EXPECT_EQ(json::parse(slurp(file))["main"].contains("visible"), false);

    // Each dimension is raised to the minimum on its own: 300x200 becomes 960x640, while 1400x900
    // is left as it is.
    EXPECT_EQ(shell::at_least(*again.get("other"), 960, 640).width, 960);
    EXPECT_EQ(shell::at_least(*again.get("other"), 960, 640).height, 640);
    EXPECT_EQ(shell::at_least(s, 960, 640), s);
}

TEST(WindowState, FitsTheWorkAreaAboveTheMinimum) {
    // A normal window's state: size, and a position when given.
    const auto S = [](int width, int height, std::optional<int> x = {}, std::optional<int> y = {}) {
        return shell::WindowState{width, height, x, y, false, true, false};
    };
    // From the cases, a WorkArea reads as left, top, width, height; panel starts 32 below the top
    // of the screen.
    const shell::WorkArea small{0, 0, 960, 640}, panel{0, 32, 1366, 736}, right{1920, 0, 1280, 1024};
    struct Case {
        const char* what;
        shell::WindowState in;
        shell::WorkArea area;
        shell::WindowState out;
    };
    // The position is clamped into the area: for 1100x700 at (500,400) in panel, x is at most
    // 1366-1100=266 and y at most 32+736-700=68. With no area known, only the minimum applies.
    const Case cases[] = {
        {"larger than the screen", S(1280, 800), small, S(960, 640)},
        {"fits already", S(1100, 700), panel, S(1100, 700)},
        {"below a panel", S(1280, 800), panel, S(1280, 736)},
        {"screen below the minimum", S(1280, 800), {0, 0, 800, 600}, S(960, 640)},
        {"unknown area: minimum only", S(300, 200), {}, S(960, 640)},
        {"unknown area keeps a large size", S(2000, 1500, 10, 10), {}, S(2000, 1500, 10, 10)},
        {"position moved inside", S(1100, 700, 500, 400), panel, S(1100, 700, 266, 68)},
        {"position above the panel", S(1000, 700, 100, 0), panel, S(1000, 700, 100, 32)},
        {"monitor gone: onto this one", S(1000, 700, -3000, 5000), right, S(1000, 700, 1920, 324)},
        {"larger than the area: top-left", S(1280, 800, 50, 50), {0, 0, 800, 600}, S(960, 640, 0, 0)},
        {"maximized keeps its flags", shell::WindowState{1400, 900, 0, 0, true, false, true}, small,
         shell::WindowState{960, 640, 0, 0, true, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::fit_to_area(c.in, c.area, 960, 640), c.out) << c.what;
}

TEST(WindowState, CorruptFileOrRecordsGiveDefaults) {
    TempDir dir;
    const auto file = dir.path() / "ws.json";
    // Truncated JSON, an array, null and an empty file all give no state.
    for (std::string bad : {"{\"main\": {\"width\": 1", "[]", "null", ""}) {
        spit(file, bad);
        EXPECT_FALSE(shell::WindowStateFile(file).get("main")) << bad;
    }
    // Records a to h each break one rule: a string size, a missing height, a negative width, a
    // non-boolean flag, an array, a fractional width, and a width too large for an int. e is the
    // only valid record.
    spit(file, R"({
      "a": {"width": "800", "height": 600},
      "b": {"width": 800},
      "c": {"width": -5, "height": 600},
      "d": {"width": 800, "height": 600, "maximized": "yes"},
      "e": {"width": 800, "height": 600, "x": 10},
      "f": [800, 600],
      "g": {"width": 800.5, "height": 600},
      "h": {"width": 99999999999, "height": 600}
    })");
    shell::WindowStateFile states(file);
    for (const char* label : {"a", "b", "c", "d", "f", "g", "h"}) EXPECT_FALSE(states.get(label)) << label;
    ASSERT_TRUE(states.get("e"));
    EXPECT_EQ(states.get("e")->x, std::nullopt);  // a position needs both coordinates
    // decorated defaults to true when the record does not give it.
    EXPECT_TRUE(states.get("e")->decorated);
}
