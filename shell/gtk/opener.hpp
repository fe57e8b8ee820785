#pragma once
// Opens URLs and files with the desktop's default handlers (GIO) and reveals a file in the
// file manager: the org.freedesktop.FileManager1 ShowItems call on the session bus, falling
// back to opening the file's folder when no file manager answers. Errors are display texts.
// Callable from any thread.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell {
class ServiceRegistry;
}

namespace shell::gtk {

class Opener {
public:
    explicit Opener(std::chrono::milliseconds reveal_timeout = std::chrono::seconds(5))
        : reveal_timeout_(reveal_timeout) {}

    Result<void> open_url(std::string_view url) const;
    Result<void> open_path(const std::filesystem::path& path) const;
    Result<void> reveal_path(const std::filesystem::path& path) const;

private:
    std::chrono::milliseconds reveal_timeout_;
};

// "opener.openUrl" {url}: the access check in front of the service limits the URLs.
void register_opener_service(ServiceRegistry& registry, const Opener& opener);

}  // namespace shell::gtk
