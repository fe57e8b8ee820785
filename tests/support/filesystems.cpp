/*
 * External tools do the work, started through run(), which forks, points standard input and error
 * at /dev/null, and execs. ExfatImage and SmallTmpfs do all their setup in the constructor: at the
 * first failing step they store a reason in why_not_ and return instead of throwing. Their
 * destructors undo only what succeeded, unmounting when mounted_ is set and detaching when
 * loop_device_ is set. run_as_nobody builds a setpriv command line, and let_others_in opens folder
 * modes so a program run that way can reach the test's files.
 */
#include "tests/support/filesystems.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace tevrasol::testing {
namespace fs = std::filesystem;

namespace {

// Runs `argv` (found on PATH) with its output captured, or thrown away when `output` is null.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    // Both pipe ends carry O_CLOEXEC, so they close on exec; the copy dup2 puts on descriptor 1
    // does not carry the flag, so the child keeps its output.
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    // In the child, a failed exec ends with status 127, which run() returns like any other
    // non-zero exit; callers read it as a missing tool.
    if (pid == 0) {
        // Only calls that are safe after a fork of a threaded process, up to the exec.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(output ? pipe_fds[1] : devnull, 1);
        ::dup2(devnull, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its write end, so read returns 0 once the child and anything it
    // started have closed theirs.
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (output) output->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // The wait is retried on EINTR; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal also gives -1, so only real exit statuses come back as 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder is a mount point when its device number differs from its parent's.
bool on_own_device(const fs::path& mount_point) {
    struct stat here {
    }, parent{};
    return ::stat(mount_point.c_str(), &here) == 0 &&
           ::stat(mount_point.parent_path().c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
}

}  // namespace

ExfatImage::ExfatImage(const fs::path& mount_point, unsigned megabytes, const std::string& options)
    : where_(mount_point) {
    // exfat-fuse run by root wants a block device: the image goes on a loop device. (fusefat
    // needs none, but loses the content of a folder that is renamed.)
    if (::geteuid() != 0) {
        why_not_ = "mounting an exFAT image needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0) {
        why_not_ = "no /dev/fuse or no loop devices";
        return;
    }
    std::error_code ec;
    fs::create_directories(where_, ec);
    // The image sits beside the mount point: mount point "/tmp/x/disk" gives "/tmp/x/disk.img".
    const fs::path image = where_.string() + ".img";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Shifting by 20 turns megabytes into bytes: the default 16 gives 16777216.
        const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) {
            why_not_ = "cannot make the image file";
            return;
        }
    }
    if (run({"mkfs.exfat", image.string()}) != 0) {
        why_not_ = "mkfs.exfat failed or is missing (Debian package exfatprogs)";
        return;
    }
    std::string device;
    if (run({"losetup", "--find", "--show", image.string()}, &device) != 0) {
        why_not_ = "losetup found no free loop device";
        return;
    }
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    loop_device_ = device;
    std::vector<std::string> mount = {"mount.exfat-fuse", device, where_.string()};
    // The options go right after the program name: {"mount.exfat-fuse", "-o", "gid=65534", device,
    // mount point}.
    if (!options.empty()) mount.insert(mount.begin() + 1, {"-o", options});
    if (run(mount) != 0) {
        why_not_ = "mount.exfat-fuse failed or is missing (Debian package exfat-fuse)";
        (void)run({"losetup", "--detach", loop_device_});
        loop_device_.clear();
        return;
    }
    // The FUSE mount may appear only after the command returns, so this waits up to 500 times 10
    // ms, 5 seconds.
    for (int i = 0; i < 500 && !on_own_device(where_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mounted_ = on_own_device(where_);
    if (!mounted_) why_not_ = "exfat-fuse did not mount the image";
}

ExfatImage::~ExfatImage() {
    if (mounted_) (void)run({"umount", where_.string()});
    if (!loop_device_.empty()) (void)run({"losetup", "--detach", loop_device_});
}

SmallTmpfs::SmallTmpfs(const fs::path& mount_point, const std::string& size) : where_(mount_point) {
    if (::geteuid() != 0) {
        why_not_ = "mounting a tmpfs needs root";
        return;
    }
    std::error_code ec;
    fs::create_directories(where_, ec);
    mounted_ = run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", where_.string()}) == 0;
    if (!mounted_) why_not_ = "mount -t tmpfs failed";
}

SmallTmpfs::~SmallTmpfs() {
    // A lazy unmount (-l) detaches the file system even while files on it are still open.
    if (mounted_) (void)run({"umount", "-l", where_.string()});
}

std::string why_not_as_nobody() {
    if (::geteuid() != 0) return "running as another user needs root";
    // setpriv counts as present when "--version" exits with 0; a missing program gives 127.
    if (run({"setpriv", "--version"}) != 0) return "setpriv is missing (Debian package util-linux)";
    return {};
}

ProgramRun run_as_nobody(const std::vector<std::string>& argv, const std::vector<unsigned>& extra_groups) {
    const std::string id = std::to_string(kNobodyId);
    // With extra_groups {100, 27}, the line becomes: setpriv --reuid=65534 --regid=65534
    // --groups=100,27 followed by argv.
    std::vector<std::string> full = {"setpriv", "--reuid=" + id, "--regid=" + id};
    if (extra_groups.empty()) {
        full.push_back("--clear-groups");
    } else {
        std::string groups;
        for (unsigned g : extra_groups) {
            if (!groups.empty()) groups += ',';
            groups += std::to_string(g);
        }
        full.push_back("--groups=" + groups);
    }
    full.insert(full.end(), argv.begin(), argv.end());
    ProgramRun out;
    out.status = run(full, &out.output);
    return out;
}

void let_others_in(const fs::path& folder) {
    std::error_code ec;
    const fs::path top = fs::temp_directory_path(ec);
    // Walks from the folder up to, but not including, the temporary folder, adding search
    // permission for group and others (0011) to each folder and keeping its other mode bits. The
    // walk stops at the root when the folder lies outside the temporary folder.
    for (fs::path p = fs::absolute(folder); !p.empty() && p != top; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ::chmod(p.c_str(), (st.st_mode & 07777) | 0011);
        if (p == p.root_path()) break;
    }
}

}  // namespace tevrasol::testing
