#pragma once
// The settings-store service: key-value stores kept as JSON files in the application data
// folder. Each store is one JSON object written with a two-space indent. A missing or
// unparsable file gives the defaults given at opening; an unparsable file is kept aside as
// "<name>.corrupt" when the store is next saved over it. Saves are atomic.
//
// StoreService is used on one thread (the main thread): the page's service calls and the
// scheduled automatic saves all run there.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell {

class ServiceRegistry;

// Runs `task` once after `delay` on the thread that owns the StoreService.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

class SettingsStore {
public:
    // Reads `file`; its members are laid over `defaults` (an object).
    SettingsStore(std::filesystem::path file, nlohmann::json defaults);

    const nlohmann::json& entries() const { return entries_; }
    const std::filesystem::path& file() const { return file_; }
    bool dirty() const { return dirty_; }

    void set(const std::string& key, nlohmann::json value);
    bool erase(const std::string& key);
    void clear();
    void reset();  // back to the defaults
    void reload();  // the file again, over the defaults
    Result<void> save();

private:
    std::filesystem::path file_;
    nlohmann::json defaults_;
    nlohmann::json entries_;
    bool dirty_ = false;
    bool corrupt_file_ = false;  // the file on disk could not be read as an object
};

class StoreService {
public:
    StoreService(std::filesystem::path folder, Scheduler schedule);
    ~StoreService();  // saves every store with unsaved changes
    StoreService(const StoreService&) = delete;
    StoreService& operator=(const StoreService&) = delete;

    // Opens the store `name` (a bare file name in the folder). A store already open is
    // answered as it is; the defaults and delay of the first opening stay.
    Result<SettingsStore*> load(std::string_view name, nlohmann::json defaults = nlohmann::json::object(),
                                std::optional<std::chrono::milliseconds> auto_save = std::nullopt);
    // Tells the service that `name` changed: its automatic save runs after the delay, counted
    // from the last change.
    void changed(std::string_view name);
    void save_all();

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Open {
        std::unique_ptr<SettingsStore> store;
        std::optional<std::chrono::milliseconds> auto_save;
        std::uint64_t generation = 0;
    };
    std::filesystem::path folder_;
    Scheduler schedule_;
    std::map<std::string, Open, std::less<>> stores_;
    std::shared_ptr<StoreService*> self_;  // lets scheduled saves outlive the service safely
};

// The "store.*" operations of the page bridge.
void register_store_service(ServiceRegistry& registry, StoreService& service);

}  // namespace shell
