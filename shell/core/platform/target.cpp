/*
 * Names the CPU architecture from the compiler's predefined macros, with "unknown" for any other.
 */
#include "shell/core/platform/target.hpp"

namespace shell {

std::string_view target_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

}  // namespace shell
