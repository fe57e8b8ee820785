#include "src/library/staging.hpp"

#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

std::string_view kind_suffix(HiddenKind kind) {
    switch (kind) {
        case HiddenKind::Part:
            return ".part";
        case HiddenKind::Old:
            return ".old";
        case HiddenKind::New:
            return ".new";
        case HiddenKind::Del:
            return ".del";
    }
    return ".del";
}

}  // namespace

fs::path hidden_sibling(const fs::path& path, HiddenKind kind) {
    const std::string name = path.filename().string();
    const auto hidden = parse_hidden_name(name);
    const std::string base = hidden ? hidden->id : name;
    return path.parent_path() / hidden_name(base, kind);
}

std::string hidden_name(std::string_view id, HiddenKind kind) {
    // Appended rather than `"." + std::string(id)`, which GCC 12 at -O3 reports as a false
    // -Wrestrict overlap.
    std::string out;
    out.reserve(1 + id.size() + kind_suffix(kind).size());
    out += '.';
    out += id;
    out += kind_suffix(kind);
    return out;
}

std::optional<HiddenName> parse_hidden_name(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    for (const HiddenKind kind : {HiddenKind::Part, HiddenKind::Old, HiddenKind::New, HiddenKind::Del}) {
        const std::string_view suffix = kind_suffix(kind);
        if (name.size() <= suffix.size() + 1 || !name.ends_with(suffix)) continue;
        const std::string id(name.substr(1, name.size() - 1 - suffix.size()));
        if (!is_valid_id(id)) return std::nullopt;
        return HiddenName{id, kind};
    }
    return std::nullopt;
}

shell::Result<void, std::error_code> dispose_dir(const fs::path& folder) {
    std::error_code ec;
    const fs::path trash = hidden_sibling(folder, HiddenKind::Del);
    if (trash != folder) {
        if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return {};
        // An older deletion that a kill cut short; a foreign folder of that name stays, and so
        // does this one then.
        if (fs::symlink_status(trash, ec).type() != fs::file_type::not_found && !remove_own_dir(trash))
            return shell::unexpected(std::make_error_code(std::errc::file_exists));
        const bool was_marked = is_marked_dir(folder);
        if (auto marked = mark_dir(folder); !marked) return marked;
        fs::rename(folder, trash, ec);
        if (ec) {
            if (!was_marked) unmark_dir(folder);
            if (ec == std::errc::no_such_file_or_directory) return {};
            return shell::unexpected(ec);
        }
    }
    return remove_own_dir(trash);
}

}  // namespace tevrasol::library
