#include "src/support/saves.hpp"

#include "shell/core/file_io.hpp"
#include "shell/core/logging.hpp"

namespace tevrasol::support {
namespace fs = std::filesystem;

namespace {

auto log() { return shell::logging::logger("tevrasol_lib::support"); }

// The last component of a path, ignoring empty and "." components; empty when there is none.
std::string_view last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    return last;
}

bool is_json_extension(std::string_view name) {
    if (name.empty() || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "json"[i]) return false;
    }
    return true;
}

}  // namespace

shell::Result<fs::path> ensure_json_path(std::string_view path) {
    if (!is_json_extension(last_component(path))) return shell::unexpected(std::string("invalid-path"));
    return fs::path(path);
}

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto fail = [&](std::size_t valid_up_to, std::optional<int> error_len) {
        if (error_len) {
            return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
                   std::to_string(valid_up_to);
        }
        return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        int width = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            width = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return fail(start, 1);
        }
        for (int k = 1; k < width; ++k) {
            if (start + static_cast<std::size_t>(k) >= n) return fail(start, std::nullopt);
            const unsigned char c = s[start + static_cast<std::size_t>(k)];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : cont(c);
            if (!ok) return fail(start, k);
        }
        i = start + static_cast<std::size_t>(width);
    }
    return std::nullopt;
}

shell::Result<void> saves_export(std::string_view path_text, std::string_view contents) {
    auto checked = ensure_json_path(path_text);
    if (!checked) return shell::unexpected(checked.error());
    // Through a temporary file where the folder allows it; in place where a rename would
    // fail or lose the file's other links or its owner.
    shell::file_io::WriteOptions options;
    options.follow_link = true;
    options.in_place_fallback = true;
    if (auto written = shell::file_io::replace_file(*checked, contents, options); !written) {
        return shell::unexpected(written.error().code.message());
    }
    log()->info("saves exported to {}", path_text);
    return {};
}

shell::Result<std::string> saves_import(std::string_view path_text) {
    auto checked = ensure_json_path(path_text);
    if (!checked) return shell::unexpected(checked.error());
    // Pipes and devices are refused unopened, so a file that never ends cannot hang the import.
    auto text = shell::file_io::read_file(*checked, kMaxSavesBytes);
    if (!text) {
        if (text.error().code == shell::file_io::Errc::too_large) return shell::unexpected(std::string("too-large"));
        return shell::unexpected(text.error().code.message());
    }
    if (auto err = utf8_error(*text)) return shell::unexpected(*err);

    log()->info("saves imported from {}", path_text);
    return std::move(*text);
}

shell::Result<void> open_log_folder(shell::AppHandle& app) {
    const fs::path dir = app.app_log_dir();
    if (dir.empty()) return shell::unexpected(std::string("the log folder is unknown"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return shell::unexpected(ec.message());
    return app.open_path(dir);
}

}  // namespace tevrasol::support
