#pragma once
// Other kinds of disk for tests, all made in a test's own temporary folder:
// - ExfatImage: an exFAT image mounted through the FUSE driver exfat-fuse on a loop device
//   (no file-system module of the kernel needed): names compare without letter case, ":" and
//   the like are refused, links cannot be made, as on a USB stick or SD card;
// - SmallTmpfs: a tmpfs of a given size, for full-disk cases;
// - run_as_nobody: runs a program as the user nobody, for permission cases (root passes
//   every permission check, and CI runs as root).
// Each says why it is not available (no root, no /dev/fuse, a missing tool), so a test can
// skip with that reason.
#include <filesystem>
#include <string>
#include <vector>

namespace tevrasol::testing {

class ExfatImage {
public:
    // Makes an image of `megabytes` beside `mount_point` and mounts it there, with the mount
    // options `options` ("gid=65534") when given.
    explicit ExfatImage(const std::filesystem::path& mount_point, unsigned megabytes = 16,
                        const std::string& options = {});
    ExfatImage(const ExfatImage&) = delete;
    ExfatImage& operator=(const ExfatImage&) = delete;
    ~ExfatImage();

    bool mounted() const { return mounted_; }
    // Why it is not mounted.
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
    std::string loop_device_;
    bool mounted_ = false;
    std::string why_not_;
};

class SmallTmpfs {
public:
    // Mounts a tmpfs of `size` (as mount's size option: "1m", "300k") at `mount_point`.
    SmallTmpfs(const std::filesystem::path& mount_point, const std::string& size);
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    ~SmallTmpfs();

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

// The uid and gid of the user that run_as_nobody runs as.
inline constexpr unsigned kNobodyId = 65534;

// Why run_as_nobody cannot run here (not root, no setpriv); empty when it can.
std::string why_not_as_nobody();

struct ProgramRun {
    int status = -1;     // the exit status; -1 when it did not run or was killed
    std::string output;  // what it wrote to standard output
};
// Runs `argv` as uid and gid kNobodyId with no supplementary groups, plus `extra_groups`.
ProgramRun run_as_nobody(const std::vector<std::string>& argv,
                         const std::vector<unsigned>& extra_groups = {});

// Opens `folder` and each of its parents below the temporary folder for others to enter
// (mkdtemp's folders are 0700), so a program run as nobody reaches what the test made.
void let_others_in(const std::filesystem::path& folder);

}  // namespace tevrasol::testing
