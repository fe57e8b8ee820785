#pragma once
// A write through the file module that a kill interrupted: a child process starts replacing
// a file, writes part of the new content and is killed with SIGKILL before it can finish.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "shell/core/platform/file_io.hpp"

namespace tevrasol::testing {

// The temporary file that the killed writer of `target` left beside it.
inline std::filesystem::path leave_killed_temp(const std::filesystem::path& target) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        auto writer = shell::file_io::Writer::begin(target);
        if (writer) (void)writer->write("partial content");
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        const auto parsed = shell::file_io::parse_temp_name(entry.path().filename().string());
        if (parsed && parsed->pid == static_cast<std::uint64_t>(child)) return entry.path();
    }
    throw std::runtime_error("the killed writer left no temporary file");
}

}  // namespace tevrasol::testing
