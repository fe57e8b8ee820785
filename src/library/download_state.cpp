/*
 * Every operation takes the map's lock for one lookup or change and gives its empty answer when
 * the lock cannot be had; start and finish bracket one download, and cancel only sets a flag.
 */
#include "src/library/download_state.hpp"

namespace tevrasol::library {

// The flag is made before locking so that the lock covers only the check and the insert; a
// duplicate id leaves the registered flag untouched.
std::optional<CancelFlag> DownloadState::start(std::string_view id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto map = running.lock();
    if (!map || (*map)->contains(id)) return std::nullopt;
    (*map)->emplace(std::string(id), flag);
    return flag;
}

// Only the registry's copy of the flag goes; the download holds its own shared copy.
void DownloadState::finish(std::string_view id) {
    auto map = running.lock();
    if (!map) return;
    if (auto it = (*map)->find(id); it != (*map)->end()) (*map)->erase(it);
}

void DownloadState::cancel(std::string_view id) {
    auto map = running.lock();
    if (!map) return;
    if (auto it = (*map)->find(id); it != (*map)->end()) it->second->store(true);
}

// Copies the ids, in the map's sorted order, so the caller holds no lock.
std::vector<std::string> DownloadState::running_ids() {
    std::vector<std::string> ids;
    auto map = running.lock();
    if (!map) return ids;
    ids.reserve((*map)->size());
    for (const auto& [id, flag] : **map) ids.push_back(id);
    return ids;
}

bool DownloadState::is_running(std::string_view id) {
    auto map = running.lock();
    return map && (*map)->contains(id);
}

bool DownloadState::idle() {
    auto map = running.lock();
    return map && (*map)->empty();
}

}  // namespace tevrasol::library
