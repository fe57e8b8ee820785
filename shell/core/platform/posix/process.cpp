/*
 * Uses the Linux /proc files to give the current process's id, its executable and its own argument
 * list, and restart_process replaces the process image with a new run. system_owned_exe tells
 * whether the executable lives where this user cannot change it.
 */
#include "shell/core/platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace shell {

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

std::filesystem::path current_exe() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty path when /proc/self/exe cannot be read.
    return ec ? std::filesystem::path() : exe;
}

std::vector<std::string> own_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> args;
    std::size_t start = 0;
    // cmdline holds each argument followed by a NUL, so "app", NUL, "-v", NUL gives {"app", "-v"};
    // an empty file gives no arguments.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::string restart_process(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Descriptors 3 and up are marked close-on-exec, so only standard input, output and error pass
    // to the new image. execv returns only on failure, with errno set.
    for (int fd = 3; fd < 65536; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::execv(exe.c_str(), argv.data());
    return std::strerror(errno);
}

bool system_owned_exe(const std::filesystem::path& exe) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(exe, ec);
    if (ec) return false;
    const auto text = real.string();
    // Anything under /usr, except /usr/local, counts as system-owned; elsewhere the executable
    // counts as system-owned when this user cannot write to its folder.
    if (text.starts_with("/usr/") && !text.starts_with("/usr/local/")) return true;
    return ::access(real.parent_path().c_str(), W_OK) != 0;
}

}  // namespace shell
