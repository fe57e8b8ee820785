/*
 * Exposes an Autostart object to the page as three registry services: enable and disable answer
 * null on success, isEnabled answers the boolean, and any failure passes its error text to done.
 */
#include "shell/core/services/autostart.hpp"

#include "shell/core/bridge/service_registry.hpp"

namespace shell {

void register_autostart_service(ServiceRegistry& registry, Autostart& autostart) {
    // The lambdas hold autostart by reference, so it must outlive every call made through the
    // registry.
    registry.add("autostart.enable", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.enable();
        done(r ? Result<nlohmann::json>(nullptr) : unexpected(r.error()));
    });
    registry.add("autostart.disable", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.disable();
        done(r ? Result<nlohmann::json>(nullptr) : unexpected(r.error()));
    });
    registry.add("autostart.isEnabled", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.is_enabled();
        done(r ? Result<nlohmann::json>(*r) : unexpected(r.error()));
    });
}

}  // namespace shell
