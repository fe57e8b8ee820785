#pragma once
// Service operations that the page may call ("window.minimize", "store.set", ...; the list
// is in docs/bridge.md). The shell checks each call against the main window's access table,
// then calls the handler on the main thread. A handler answers once through `done`, at once
// or later (a file dialog answers when the user has chosen).
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell {

using ServiceDone = std::function<void(Result<nlohmann::json>)>;
using ServiceHandler = std::function<void(const nlohmann::json& args, ServiceDone done)>;

class ServiceRegistry {
public:
    void add(std::string operation, ServiceHandler handler) { handlers_[std::move(operation)] = std::move(handler); }

    const ServiceHandler* find(std::string_view operation) const {
        auto it = handlers_.find(operation);
        return it == handlers_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, ServiceHandler, std::less<>> handlers_;
};

}  // namespace shell
