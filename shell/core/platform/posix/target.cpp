/*
 * Names the operating system for the "<os>-<arch>" platform string.
 */
#include "shell/core/platform/target.hpp"

namespace shell {

std::string_view target_os() {
    return "linux";
}

}  // namespace shell
