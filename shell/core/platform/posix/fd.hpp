#pragma once
// What the POSIX sides of the platform seams share: a descriptor from a Handle, and the error
// the last call left in errno.
#include <cerrno>
#include <system_error>

#include "shell/core/platform/handle.hpp"

namespace shell::posix {

inline int fd_of(file_io::NativeFile file) {
    return static_cast<int>(file);
}

inline std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace shell::posix
