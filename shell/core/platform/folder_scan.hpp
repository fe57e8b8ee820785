#pragma once
// Reading many small files under one folder without building a path for each: the folder is
// opened once and every name is looked up relative to it. Made for listings that visit
// thousands of sub-folders, from several threads at once (every call is thread-safe).
// The platform calls live in posix/folder_scan.cpp.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::folder_scan {

class Folder {
public:
    // Nothing when `dir` cannot be opened as a folder.
    static std::unique_ptr<Folder> open(const std::filesystem::path& dir);
    virtual ~Folder() = default;

    // The names of the real sub-folders (not links to folders), in the order the platform
    // lists them, for which `keep` answers true. An entry that cannot be inspected is left
    // out; a listing that fails part-way ends with what was read so far.
    // With `aside`, the names of any kind for which it answers true go to `set_aside` in the
    // same pass (they are not checked for being folders), so a caller needs no second listing.
    virtual std::vector<std::string> subfolders(bool (*keep)(std::string_view name),
                                                bool (*aside)(std::string_view name) = nullptr,
                                                std::vector<std::string>* set_aside = nullptr) const = 0;

    // The whole content of the regular file at `relative` into `out`, reusing its storage.
    // False, with `out` unspecified, when it is missing, unreadable, a link, not a regular
    // file or larger than `max_bytes`; opening never blocks, and a pipe or device is never
    // read. (Only the last component is checked for being a link: the folders on the way are
    // the caller's, as subfolders gives them.)
    virtual bool read_file(const std::string& relative, std::string& out, std::size_t max_bytes) const = 0;

    // A regular file (not a link) exists at `relative`.
    virtual bool names_file(const std::string& relative) const = 0;
};

}  // namespace shell::folder_scan
