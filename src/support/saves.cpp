#include "src/support/saves.hpp"

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/base/utf8.hpp"

namespace tevrasol::support {
namespace fs = std::filesystem;

namespace {

auto log() { return shell::logging::logger("tevrasol_lib::support"); }

// The last component of a path, ignoring empty and "." components and the root; empty when
// there is none.
std::string last_component(std::string_view path) {
    const fs::path p = shell::utf8::to_path(path);
    for (auto it = p.end(); it != p.begin();) {
        --it;
        if (it->empty() || *it == "." || (it->has_root_path() && it->relative_path().empty())) continue;
        return shell::utf8::path_bytes(*it);
    }
    return {};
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
    return shell::utf8::to_path(path);
}

std::optional<std::string> utf8_error(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = shell::utf8::decode(text, i);
        if (d.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (!d.valid) {
            return "invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " + std::to_string(i);
        }
        i += d.len;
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

    // The page decides whether the text is a saves backup and logs the import's outcome.
    log()->info("saves file read from {}", path_text);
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
