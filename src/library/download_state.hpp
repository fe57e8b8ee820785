#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "shell/core/guarded.hpp"

namespace tevrasol::library {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The running downloads: game id -> its cancel flag. The lock is taken only for single map
// operations and never held across network, file work or waits.
struct DownloadState {
    shell::Guarded<std::map<std::string, CancelFlag, std::less<>>> running;
};

}  // namespace tevrasol::library
