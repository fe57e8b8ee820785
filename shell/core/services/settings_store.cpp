/*
 * Keeps named key-value stores as JSON objects on disk and exposes them to the page. A
 * SettingsStore holds one object, made of its defaults with the file's top-level members laid over
 * them, plus a dirty flag that save clears. StoreService owns the open stores by name and
 * debounces automatic saves through the Scheduler. A generation counter and a weak pointer to a
 * shared slot holding `this` let late tasks detect that they are stale. register_store_service
 * binds the "store.*" operations; every one except "store.load" opens its store on demand, and
 * each mutating one calls changed after the change.
 */
#include "shell/core/services/settings_store.hpp"

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/base/path_text.hpp"
#include "shell/core/bridge/service_registry.hpp"

namespace shell {

using nlohmann::json;

namespace {

constexpr const char* kTarget = "shell::store";

// A missing file gives an empty object and leaves `corrupt` false; an existence check that itself
// fails also counts as missing. An unreadable or non-object file gives an empty object with
// `corrupt` true, so the next save moves it aside instead of silently overwriting it.
json read_store_file(const std::filesystem::path& file, bool& corrupt) {
    corrupt = false;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return json::object();
    auto text = file_io::read_file(file);
    if (!text) {
        logging::logger(kTarget)->warn("store {} unreadable, using defaults: {}", file.string(), text.error().text());
        corrupt = true;
        return json::object();
    }
    // Parsing without exceptions yields a discarded value on bad text; valid JSON that is not an
    // object, such as "[1]", is also refused.
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        logging::logger(kTarget)->warn("store {} is not a JSON object, using defaults", file.string());
        corrupt = true;
        return json::object();
    }
    return parsed;
}

}  // namespace

// Non-object defaults become an empty object, so entries_ is always an object; the file is read at
// once.
SettingsStore::SettingsStore(std::filesystem::path file, json defaults)
    : file_(std::move(file)), defaults_(defaults.is_object() ? std::move(defaults) : json::object()) {
    reload();
}

// The overlay is shallow: defaults {"a":1,"b":{"x":1}} with file {"b":{"y":2}} give
// {"a":1,"b":{"y":2}}. Unsaved changes are discarded, and dirty is cleared even though defaults
// missing from the file are not yet on disk.
void SettingsStore::reload() {
    entries_ = defaults_;
    const json from_file = read_store_file(file_, corrupt_file_);
    for (const auto& [key, value] : from_file.items()) entries_[key] = value;
    dirty_ = false;
}

// Marks dirty even when the value is unchanged.
void SettingsStore::set(const std::string& key, json value) {
    entries_[key] = std::move(value);
    dirty_ = true;
}

bool SettingsStore::erase(const std::string& key) {
    const bool had = entries_.erase(key) > 0;
    if (had) dirty_ = true;
    return had;
}

// Leaves an empty object, not the defaults; only reset or reload brings the defaults back.
void SettingsStore::clear() {
    if (!entries_.empty()) dirty_ = true;
    entries_ = json::object();
}

// Dirty only when the whole object differs from the defaults.
void SettingsStore::reset() {
    if (entries_ != defaults_) dirty_ = true;
    entries_ = defaults_;
}

// Writes even when nothing is dirty. Invalid UTF-8 in strings is replaced rather than thrown, and
// non-ASCII text is kept unescaped. Dirty is cleared only after the file was replaced.
Result<void> SettingsStore::save() {
    std::string text;
    try {
        text = entries_.dump(2, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception& e) {
        return unexpected(std::string("JSON error: ") + e.what());
    }
    if (corrupt_file_) {
        std::error_code ec;
        auto aside = file_;
        // Appends to the full name: "prefs.json" becomes "prefs.json.corrupt";
        // std::filesystem::rename replaces an existing non-directory file of that name.
        aside += ".corrupt";
        std::filesystem::rename(file_, aside, ec);
        // A failed rename is tolerated when the file is gone anyway; otherwise nothing is written
        // and the corrupt flag stays set, so the next save tries the move again.
        if (ec && std::filesystem::exists(file_)) {
            return unexpected("cannot keep the unreadable store " + file_.string() + " aside: " + ec.message());
        }
        corrupt_file_ = false;
    }
    auto written = file_io::replace_file(file_, text, {.mode = 0600, .create_folders = true});
    if (!written) return unexpected(written.error().text());
    dirty_ = false;
    return {};
}

// self_ is the slot that scheduled saves reach the service through; see changed.
StoreService::StoreService(std::filesystem::path folder, Scheduler schedule)
    : folder_(std::move(folder)), schedule_(std::move(schedule)), self_(std::make_shared<StoreService*>(this)) {
    // Temporary files of saves that a killed process left in the folder.
    file_io::remove_stale_temps_in(folder_);
}

StoreService::~StoreService() {
    *self_ = nullptr;
    // Runs after the slot is nulled, so a save task the scheduler still holds returns without
    // touching this object. Failures are only logged.
    save_all();
}

namespace {

// The store's file name; the error names the store path or the NUL character. A backslash or
// a colon, a separator or a drive on Windows, is refused on every platform, so that a store
// name means the same file everywhere.
Result<void> check_store_name(std::string_view name) {
    // When the failure is the NUL character, the error carries kNulInPath instead of echoing the
    // name that contains it.
    if (auto file = file_name_from_text(name); !file) {
        return unexpected("invalid store path: " +
                          (file.error() == kNulInPath ? std::string(kNulInPath) : std::string(name)));
    }
    // For example "a:b" or "dir\\x" is refused.
    if (name.find_first_of("\\:") != std::string_view::npos) {
        return unexpected("invalid store path: " + std::string(name));
    }
    return {};
}

}  // namespace

// The name is checked before the lookup, but an already open store is returned before the defaults
// are checked, so later defaults and delays are ignored. The returned pointer stays valid while
// the map holds the entry, because the store lives in its own allocation.
Result<SettingsStore*> StoreService::load(std::string_view name, json defaults,
                                          std::optional<std::chrono::milliseconds> auto_save) {
    if (auto checked = check_store_name(name); !checked) return unexpected(checked.error());
    if (auto it = stores_.find(name); it != stores_.end()) return it->second.store.get();
    if (!defaults.is_object()) return unexpected(std::string("store defaults must be a JSON object"));
    Open open;
    open.store = std::make_unique<SettingsStore>(folder_ / std::string(name), std::move(defaults));
    open.auto_save = auto_save;
    auto* store = open.store.get();
    stores_.emplace(std::string(name), std::move(open));
    return store;
}

// Returns silently for an unknown name, a store without automatic save, or an empty scheduler.
// Each change bumps the generation and schedules a task that saves only if no newer change
// followed. With a delay of 100 and changes at 0 and 60, the first task finds generation 2 and
// returns, and the second saves at 160. The key is copied into the task, not the iterator. A zero
// delay still schedules a task.
void StoreService::changed(std::string_view name) {
    auto it = stores_.find(name);
    if (it == stores_.end() || !it->second.auto_save || !schedule_) return;
    const auto generation = ++it->second.generation;
    std::weak_ptr<StoreService*> weak = self_;
    schedule_(*it->second.auto_save, [weak, key = it->first, generation] {
        auto self = weak.lock();
        if (!self || *self == nullptr) return;
        auto found = (*self)->stores_.find(key);
        if (found == (*self)->stores_.end() || found->second.generation != generation) return;
        // Skips the write when an explicit save or a reload already cleared the changes.
        if (!found->second.store->dirty()) return;
        if (auto saved = found->second.store->save(); !saved) {
            logging::logger(kTarget)->error("automatic save of store {} failed: {}", key, saved.error());
        }
    });
}

// One failing store is logged and the rest are still saved.
void StoreService::save_all() {
    for (auto& [name, open] : stores_) {
        if (!open.store->dirty()) continue;
        if (auto saved = open.store->save(); !saved) {
            logging::logger(kTarget)->error("saving store {} failed: {}", name, saved.error());
        }
    }
}

// ---- page operations ------------------------------------------------------------------

namespace {

Result<std::string> text_arg(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return unexpected("missing argument `" + std::string(key) + "`");
    const auto& v = args.at(key);
    if (!v.is_string()) return unexpected("argument `" + std::string(key) + "` must be a string");
    return v.get<std::string>();
}

// Absent, null or false gives no automatic save, and true gives 100 ms. An integer from 0 to
// 86,400,000 (24 h) is taken as milliseconds: 250 gives 250 ms. Negative numbers, fractions such
// as 1.5, larger values and strings are errors.
Result<std::optional<std::chrono::milliseconds>> auto_save_arg(const json& args) {
    if (!args.is_object()) return std::optional<std::chrono::milliseconds>{};
    auto it = args.find("autoSaveMs");
    if (it == args.end() || it->is_null()) return std::optional<std::chrono::milliseconds>{};
    if (it->is_boolean()) {
        if (!it->get<bool>()) return std::optional<std::chrono::milliseconds>{};
        return std::optional<std::chrono::milliseconds>{std::chrono::milliseconds(100)};
    }
    // The sign is tested before the unsigned read, and an unsigned value short-circuits before any
    // signed read.
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        const auto ms = it->get<std::uint64_t>();
        if (ms > 24ULL * 3600 * 1000) return unexpected(std::string("argument `autoSaveMs` is out of range"));
        return std::optional<std::chrono::milliseconds>{std::chrono::milliseconds(ms)};
    }
    return unexpected(std::string("argument `autoSaveMs` must be a non-negative integer or a boolean"));
}

using StoreOp = std::function<Result<json>(StoreService&, SettingsStore&, const std::string& name, const json& args)>;

// Every wrapped operation opens its store with empty defaults and no automatic save. If it runs
// before "store.load", that first opening fixes those settings, and a later "store.load" cannot
// change them. The service is captured by reference, so it must outlive the registry's handlers.
// The reply is given synchronously.
void add_op(ServiceRegistry& registry, StoreService& service, const char* operation, StoreOp op) {
    registry.add(operation, [&service, op = std::move(op)](const json& args, ServiceDone done) {
        auto name = text_arg(args, "path");
        if (!name) return done(unexpected(name.error()));
        auto store = service.load(*name);
        if (!store) return done(unexpected(store.error()));
        done(op(service, **store, *name, args));
    });
}

}  // namespace

void register_store_service(ServiceRegistry& registry, StoreService& service) {
    // A null "defaults" counts as absent. Both arguments are validated before the lookup, so bad
    // arguments fail even for a store that is already open.
    registry.add("store.load", [&service](const json& args, ServiceDone done) {
        auto name = text_arg(args, "path");
        if (!name) return done(unexpected(name.error()));
        json defaults = json::object();
        if (args.contains("defaults") && !args.at("defaults").is_null()) {
            defaults = args.at("defaults");
            if (!defaults.is_object()) return done(unexpected(std::string("argument `defaults` must be an object")));
        }
        auto auto_save = auto_save_arg(args);
        if (!auto_save) return done(unexpected(auto_save.error()));
        auto store = service.load(*name, std::move(defaults), *auto_save);
        if (!store) return done(unexpected(store.error()));
        done(json(nullptr));
    });
    // Pairs come in the JSON object's iteration order, which for nlohmann::json is sorted by key.
    add_op(registry, service, "store.entries", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        json out = json::array();
        for (const auto& [k, v] : s.entries().items()) out.push_back(json::array({k, v}));
        return Result<json>(std::move(out));
    });
    add_op(registry, service, "store.keys", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        json out = json::array();
        for (const auto& [k, v] : s.entries().items()) out.push_back(k);
        return Result<json>(std::move(out));
    });
    add_op(registry, service, "store.values", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        json out = json::array();
        for (const auto& [k, v] : s.entries().items()) out.push_back(v);
        return Result<json>(std::move(out));
    });
    add_op(registry, service, "store.length", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        return Result<json>(json(s.entries().size()));
    });
    // A missing key and a stored null both answer null; "store.has" tells them apart.
    add_op(registry, service, "store.get", [](StoreService&, SettingsStore& s, const std::string&, const json& args) {
        auto key = text_arg(args, "key");
        if (!key) return Result<json>(unexpected(key.error()));
        auto it = s.entries().find(*key);
        return Result<json>(it == s.entries().end() ? json(nullptr) : *it);
    });
    add_op(registry, service, "store.has", [](StoreService&, SettingsStore& s, const std::string&, const json& args) {
        auto key = text_arg(args, "key");
        if (!key) return Result<json>(unexpected(key.error()));
        return Result<json>(json(s.entries().contains(*key)));
    });
    // "value" must be present but may be null, which stores a null under the key.
    add_op(registry, service, "store.set",
           [](StoreService& svc, SettingsStore& s, const std::string& name, const json& args) {
               auto key = text_arg(args, "key");
               if (!key) return Result<json>(unexpected(key.error()));
               if (!args.contains("value")) return Result<json>(unexpected(std::string("missing argument `value`")));
               s.set(*key, args.at("value"));
               svc.changed(name);
               return Result<json>(json(nullptr));
           });
    add_op(registry, service, "store.delete",
           [](StoreService& svc, SettingsStore& s, const std::string& name, const json& args) {
               auto key = text_arg(args, "key");
               if (!key) return Result<json>(unexpected(key.error()));
               const bool had = s.erase(*key);
               if (had) svc.changed(name);
               return Result<json>(json(had));
           });
    // changed runs even when the store was already empty; the scheduled task then finds nothing
    // dirty and skips the write.
    add_op(registry, service, "store.clear",
           [](StoreService& svc, SettingsStore& s, const std::string& name, const json&) {
               s.clear();
               svc.changed(name);
               return Result<json>(json(nullptr));
           });
    add_op(registry, service, "store.reset",
           [](StoreService& svc, SettingsStore& s, const std::string& name, const json&) {
               s.reset();
               svc.changed(name);
               return Result<json>(json(nullptr));
           });
    // Discards unsaved changes without calling changed. A pending automatic save then finds the
    // store clean.
    add_op(registry, service, "store.reload", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        s.reload();
        return Result<json>(json(nullptr));
    });
    add_op(registry, service, "store.save", [](StoreService&, SettingsStore& s, const std::string&, const json&) {
        auto saved = s.save();
        if (!saved) return Result<json>(unexpected(saved.error()));
        return Result<json>(json(nullptr));
    });
}

}  // namespace shell
