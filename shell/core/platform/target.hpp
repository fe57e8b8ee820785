#pragma once
// The platform this program is built for, as update manifests name it ("<os>-<arch>"). The
// operating system's side is in platform/<os>/target.cpp.
#include <string_view>

namespace shell {

std::string_view target_os();    // "linux"
std::string_view target_arch();  // "x86_64", "aarch64", "i686", or "unknown"

}  // namespace shell
