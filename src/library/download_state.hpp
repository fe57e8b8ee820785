#pragma once
// The registry of running downloads: game id -> the cancel flag of that id's download.
//
// The lock guards the map only and is held for one map operation at a time, never across
// network, file work or waits. It can be poisoned (an exception left a critical section);
// each operation says what it does then.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/guarded.hpp"

namespace tevrasol::library {

// Starts false; only a cancel request sets it, and it is never reset.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct DownloadState {
    shell::Guarded<std::map<std::string, CancelFlag, std::less<>>> running;

    // Registers a download of `id` with a new flag. Nothing when `id` already downloads or
    // the lock is poisoned (the caller answers "busy").
    std::optional<CancelFlag> start(std::string_view id);

    // Removes `id`; does nothing when the lock is poisoned (the id then stays registered).
    void finish(std::string_view id);

    // Sets the flag of `id` when it downloads. Never fails; a poisoned lock changes nothing.
    void cancel(std::string_view id);

    // The ids of the running downloads; empty when the lock is poisoned.
    std::vector<std::string> running_ids();

    // Whether `id` downloads right now; false when the lock is poisoned.
    bool is_running(std::string_view id);

    // True only when the lock is sound and nothing downloads.
    bool idle();
};

}  // namespace tevrasol::library
