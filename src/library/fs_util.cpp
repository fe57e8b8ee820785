#include "src/library/fs_util.hpp"

#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

shell::Result<void, std::error_code> copy_tree(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return shell::unexpected(ec);
    fs::directory_iterator it(source, ec);
    if (ec) return shell::unexpected(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return shell::unexpected(ec);
        const auto& entry = *it;
        const fs::path to = target / entry.path().filename();
        std::error_code type_ec;
        const bool real_dir = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
        if (type_ec) continue;  // an entry that cannot be inspected is skipped
        if (real_dir) {
            if (auto r = copy_tree(entry.path(), to); !r) return r;
        } else {
            if (auto r = copy_file_flushed(entry.path(), to); !r) return r;
        }
    }
    if (ec) return shell::unexpected(ec);
    sync_dir(target);
    return {};
}

// True when `inner` is `outer` or lies inside it, after resolving links.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
        if (ai->empty() && std::next(ai) == a.end()) break;  // trailing separator
        if (bi == b.end() || *ai != *bi) return false;
    }
    return true;
}

}  // namespace

shell::Result<void, std::error_code> copy_dir_all(const fs::path& source, const fs::path& target) {
    if (lies_within(target, source))
        return shell::unexpected(std::make_error_code(std::errc::invalid_argument));
    return copy_tree(source, target);
}

shell::Result<void, std::error_code> move_dir(const fs::path& source, const fs::path& target) {
    auto renamed = rename_no_replace(source, target);
    if (renamed) {
        sync_dir(target.parent_path());
        if (source.parent_path() != target.parent_path()) sync_dir(source.parent_path());
        return {};
    }
    if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty)
        return renamed;
    if (lies_within(target, source))
        return shell::unexpected(std::make_error_code(std::errc::invalid_argument));

    auto staging = StagingDir::claim(hidden_sibling(target, HiddenKind::New));
    if (!staging) return shell::unexpected(staging.error());
    if (auto copied = copy_tree(source, staging->path()); !copied) return copied;
    if (auto placed = staging->commit(target); !placed) return placed;
    return dispose_dir(source);
}

}  // namespace tevrasol::library
