#pragma once
// The folders whose files the local-file protocol may serve. A folder is allowed without its
// sub-folders; the scope starts empty and only grows. Safe to use from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/core/base/result.hpp"

namespace shell {

class FileScope {
public:
    void allow_directory(const std::filesystem::path& dir);
    // allow_directory for each named real sub-folder (not a link) of `parent`: `parent` is
    // resolved once and the lock taken once, however many names there are.
    void allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names);

    // The file named by the path of a local-file URL ("/" separators, each segment
    // percent-encoded). Refuses ".." and "." segments, encoded separators and NUL, files in
    // sub-folders of an allowed folder, and links that lead outside the allowed folders.
    Result<std::filesystem::path> resolve(std::string_view url_path) const;

    bool is_allowed_dir(const std::filesystem::path& canonical_dir) const;

private:
    mutable std::mutex mutex_;
    // Normalised folder paths; every listing allows each game folder again, so lookups
    // must not grow with the number of folders.
    std::unordered_set<std::filesystem::path::string_type> allowed_;
};

// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The content type of a file served to the page, by its extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace shell
