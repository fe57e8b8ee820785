/*
 * Lists and reads the entries of one folder through a descriptor held open for the object's
 * lifetime, so every lookup is relative to that folder even if its path changes later.
 * Folder::open opens the path and wraps the descriptor in PosixFolder. subfolders lists child
 * folders, passing their names through the caller's filters, while read_file and names_file look
 * at single entries without following a final link. Failures give an empty list, false or nullptr
 * rather than an error.
 */
#include "shell/core/platform/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/platform/handle.hpp"
#include "shell/core/platform/posix/fd.hpp"

namespace shell::folder_scan {
namespace {

class PosixFolder final : public Folder {
public:
    explicit PosixFolder(file_io::Handle folder) : folder_(std::move(folder)) {}

    std::vector<std::string> subfolders(bool (*keep)(std::string_view name), bool (*aside)(std::string_view name),
                                        std::vector<std::string>* set_aside) const override {
        std::vector<std::string> names;
        // The listing gets its own descriptor: readdir moves the one it reads.
        const int fd = ::openat(dir_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return names;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return names;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) break;  // the end, or a failure: keep what was read
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            // A name is set aside only when both aside and set_aside are given; it is set aside
            // whatever its type and before keep is asked.
            if (aside != nullptr && set_aside != nullptr && aside(name)) {
                set_aside->emplace_back(name);
                continue;
            }
            if (!keep(name)) continue;
            // d_type is used when the file system fills it in. DT_UNKNOWN falls back to fstatat
            // without following links, so a link to a folder is never listed.
            bool real_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                real_dir = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (real_dir) names.emplace_back(name);
        }
        ::closedir(dir);
        return names;
    }

    bool read_file(const std::string& relative, std::string& out, std::size_t max_bytes) const override {
        file_io::Handle file(::openat(dir_fd(), relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!file.is_open()) return false;
        struct stat st {};
        // Files larger than max_bytes are refused before any reading; the size from fstat is
        // passed on to the reader.
        if (::fstat(posix::fd_of(file.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > max_bytes) {
            return false;
        }
        auto reader = file_io::Reader::adopt(file.release(), relative, static_cast<std::uint64_t>(st.st_size));
        return reader.read_to_end(out, max_bytes).has_value();
    }

    bool names_file(const std::string& relative) const override {
        struct stat st {};
        return ::fstatat(dir_fd(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }

private:
    int dir_fd() const { return posix::fd_of(folder_.get()); }
    file_io::Handle folder_;
};

}  // namespace

std::unique_ptr<Folder> Folder::open(const std::filesystem::path& dir) {
    // No O_NOFOLLOW here: a link to a folder is opened as that folder.
    file_io::Handle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_open()) return nullptr;
    return std::make_unique<PosixFolder>(std::move(folder));
}

}  // namespace shell::folder_scan
