#pragma once
// This process as the platform sees it: its id, its executable, its arguments, and starting it
// anew. The Linux side is shell/core/platform/posix/process.cpp; the Windows side
// (win32/process.cpp) has only the process id so far.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace shell {

// The id of this process.
std::uint64_t current_process_id();

// The executable of this process, or an empty path when it cannot be found.
std::filesystem::path current_exe();

// The arguments this process was started with, program first; empty when unreadable.
std::vector<std::string> own_args();

// Replaces this process with a new run of `exe` with `args` (program first). Nothing of this
// process (the single-instance socket, open files) passes to the new one. Returns only when
// that failed, with the reason.
std::string restart_process(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Whether `exe` belongs to the system rather than to this user: it lies under /usr (outside
// /usr/local), the hierarchy the distribution's package manager owns, or this user may not
// write the folder it lies in, so this user cannot replace it.
bool system_owned_exe(const std::filesystem::path& exe);

}  // namespace shell
