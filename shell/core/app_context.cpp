/*
 * Formats a Version as major.minor.patch, adding "-pre" and "+build" only when set, e.g.
 * 1.2.3-rc1+abc.
 */
#include "shell/core/app_context.hpp"

namespace shell {

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

}  // namespace shell
