// The Windows side of process.hpp: the process id so far. The POSIX side is posix/process.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "shell/core/platform/process.hpp"

#include <windows.h>

namespace shell {

std::uint64_t current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace shell
