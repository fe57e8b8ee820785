/*
 * Keeps per-window geometry in a JSON file keyed by window label and clamps restored sizes and
 * positions to a screen's work area. The constructor reads the file once into states_, skipping
 * records that read_record rejects. get and put work only on that map, and nothing reaches the
 * disk until save rewrites the whole file from it. at_least and fit_to_area are pure functions
 * applied to a state before it is used.
 */
#include "shell/core/services/window_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/logging.hpp"

namespace shell {

using nlohmann::json;

namespace {

// Bounds every stored coordinate and size to ±1048576 pixels, so out-of-range numbers from a
// damaged file are rejected instead of reaching int arithmetic.
constexpr int kMaxCoordinate = 1 << 20;

// Non-integers (floats, strings) and values outside [min, max] both give nothing. The value is
// read as 64-bit first, so the range check happens before narrowing to int.
std::optional<int> read_int(const json& record, const char* key, int min, int max) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return static_cast<int>(v);
}

// A missing key takes the default, but a key of the wrong type gives nothing, which makes
// read_record reject the whole record.
std::optional<bool> read_bool(const json& record, const char* key, bool fallback) {
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<WindowState> read_record(const json& record) {
    if (!record.is_object()) return std::nullopt;
    WindowState s;
    auto width = read_int(record, "width", 1, kMaxCoordinate);
    auto height = read_int(record, "height", 1, kMaxCoordinate);
    // Width and height are required. The position is optional and kept only when both x and y are
    // valid; otherwise the record survives without a position.
    if (!width || !height) return std::nullopt;
    s.width = *width;
    s.height = *height;
    auto x = read_int(record, "x", -kMaxCoordinate, kMaxCoordinate);
    auto y = read_int(record, "y", -kMaxCoordinate, kMaxCoordinate);
    if (x && y) {
        s.x = x;
        s.y = y;
    }
    auto maximized = read_bool(record, "maximized", false);
    auto decorated = read_bool(record, "decorated", true);
    auto fullscreen = read_bool(record, "fullscreen", false);
    if (!maximized || !decorated || !fullscreen) return std::nullopt;
    s.maximized = *maximized;
    s.decorated = *decorated;
    s.fullscreen = *fullscreen;
    return s;
}

}  // namespace

WindowState at_least(WindowState state, int min_width, int min_height) {
    state.width = std::max(state.width, min_width);
    state.height = std::max(state.height, min_height);
    return state;
}

// Worked example: area {0, 0, 1920, 1040}, state 2000×900 at (100, 500), minimum 1×1. The size
// becomes 1920×900, x = max(0, min(100, 0)) = 0 and y = max(0, min(500, 140)) = 140. If the
// minimum makes the window larger than the area, the inner min goes below the area's origin and
// the outer max pins the corner there.
WindowState fit_to_area(WindowState state, const WorkArea& area, int min_width, int min_height) {
    if (area.width > 0 && area.height > 0) {
        state.width = std::min(state.width, area.width);
        state.height = std::min(state.height, area.height);
    }
    state = at_least(state, min_width, min_height);
    if (area.width > 0 && area.height > 0 && state.x && state.y) {
        state.x = std::max(area.x, std::min(*state.x, area.x + area.width - state.width));
        state.y = std::max(area.y, std::min(*state.y, area.y + area.height - state.height));
    }
    return state;
}

WindowStateFile::WindowStateFile(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    // The error_code overload keeps a failing existence check from throwing; a missing file
    // silently leaves the map empty.
    if (!std::filesystem::exists(file_, ec)) return;
    auto text = file_io::read_file(file_);
    // Parsing without exceptions gives a discarded value for bad JSON, and a failed read gives
    // null; neither is an object, so both end in the warning and an empty map.
    json parsed = text ? json::parse(*text, nullptr, false) : json(nullptr);
    if (!parsed.is_object()) {
        logging::logger("shell::window_state")->warn("window state {} unreadable, using defaults", file_.string());
        return;
    }
    for (const auto& [label, record] : parsed.items()) {
        if (auto state = read_record(record)) states_[label] = *state;
    }
}

std::optional<WindowState> WindowStateFile::get(std::string_view label) const {
    auto it = states_.find(label);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

void WindowStateFile::put(const std::string& label, const WindowState& state) { states_[label] = state; }

Result<void> WindowStateFile::save() const {
    json out = json::object();
    for (const auto& [label, s] : states_) {
        json record = {{"width", s.width},         {"height", s.height},       {"maximized", s.maximized},
                       {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
        if (s.x && s.y) {
            record["x"] = *s.x;
            record["y"] = *s.y;
        }
        out[label] = std::move(record);
    }
    // The dump keeps non-ASCII labels as they are and replaces invalid UTF-8 instead of throwing.
    // The file is written owner-only (0600), and its folders are created if missing.
    auto written = file_io::replace_file(file_, out.dump(2, ' ', false, json::error_handler_t::replace),
                                         {.mode = 0600, .create_folders = true});
    if (!written) return unexpected(written.error().text());
    return {};
}

}  // namespace shell
