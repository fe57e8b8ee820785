/*
 * Turns the web UI's presence into a Discord activity and drives the IPC client from a locked
 * session. read_presence parses JSON through a table of field readers. build_activity clips texts
 * to Discord's byte limits, leaves out overlong URLs and falls back to the product icon. apply
 * connects lazily, sends the activity or a clear, and drops the connection on failure so that the
 * next call reconnects.
 */
#include "src/discord/discord_state.hpp"

#include <array>

#include "config/build_settings.hpp"

namespace tevrasol::discord {

using json = nlohmann::json;
namespace jr = shell::json_read;

namespace {

// Shared reader for the five optional text fields, through jr::optional_string.
std::string read_opt_text(std::optional<std::string>& target, const json& v) {
    return jr::assign(target, jr::optional_string(v));
}

// The entries' order is the order of the seven values in the array form; details is the only entry
// flagged true.
const std::array<jr::Field<Presence>, 7> kPresenceFields{{
    {"details", true, [](Presence& p, const json& v) { return jr::assign(p.details, jr::string(v)); }},
    {"state", false, [](Presence& p, const json& v) { return read_opt_text(p.state, v); }},
    {"startedAt", false,
     [](Presence& p, const json& v) -> std::string {
         // Null resets started_at instead of failing, so a caller can remove an earlier timestamp.
         if (v.is_null()) {
             p.started_at.reset();
             return {};
         }
         // An empty returned string means success; a value that is not an integer fitting "i64"
         // returns the reader's error text.
         auto n = jr::integer<std::int64_t>(v, "i64");
         if (!n) return n.error();
         p.started_at = *n;
         return {};
     }},
    {"image", false, [](Presence& p, const json& v) { return read_opt_text(p.image, v); }},
    {"imageText", false, [](Presence& p, const json& v) { return read_opt_text(p.image_text, v); }},
    {"buttonLabel", false, [](Presence& p, const json& v) { return read_opt_text(p.button_label, v); }},
    {"buttonUrl", false, [](Presence& p, const json& v) { return read_opt_text(p.button_url, v); }},
}};

// A URL that Discord would refuse is left out rather than cut, which would change where it
// points.
std::optional<std::string> fitting_url(const std::optional<std::string>& url) {
    // A 512-byte URL passes; one of 513 bytes gives nullopt.
    if (!url || url->size() > kMaxUrlBytes) return std::nullopt;
    return url;
}

}  // namespace

jr::R<Presence> read_presence(const json& value) { return jr::record(value, "Presence", kPresenceFields); }

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // Steps back while text[cut] is a continuation byte (10xxxxxx), so the cut lands on a
    // character start; text[cut] is in range because size > max_bytes. Example: "aé" is 61 C3 A9
    // and max 2: text[2] is A9, so cut becomes 1; text[1] is C3, a lead byte, giving "a".
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string product_icon_url() {
    std::string_view origin = build::site_origin;
    while (origin.ends_with('/')) origin.remove_suffix(1);
    return std::string(origin) + "/icons/icon-512.png";
}

json build_activity(const Presence& p, std::string_view icon_url) {
    const std::string product(build::product_name);
    // Computed once: it picks the large image and also decides whether the product icon becomes
    // the small badge.
    const auto image = fitting_url(p.image);
    json activity = json::object();
    activity["details"] = truncate_utf8(p.details, kMaxTextBytes);
    if (p.state) activity["state"] = truncate_utf8(*p.state, kMaxTextBytes);
    if (p.started_at) activity["timestamps"] = json{{"start", *p.started_at}};
    json assets = json::object();
    // With a fitting picture, it is large and the product icon is the small image; without one,
    // the product icon is large and no small image is set.
    assets["large_image"] = image ? *image : std::string(icon_url);
    assets["large_text"] = truncate_utf8(p.image_text ? *p.image_text : product, kMaxTextBytes);
    if (image) {
        assets["small_image"] = std::string(icon_url);
        assets["small_text"] = product;
    }
    activity["assets"] = std::move(assets);
    const auto button_url = fitting_url(p.button_url);
    // A button needs both a label and a fitting URL; an overlong URL drops the whole button.
    if (p.button_label && button_url) {
        activity["buttons"] =
            json::array({json{{"label", truncate_utf8(*p.button_label, kMaxButtonLabelBytes)}, {"url", *button_url}}});
    }
    return activity;
}

DiscordConfig::DiscordConfig() : app_id(build::discord_app_id), icon_url(product_icon_url()) {}

bool DiscordState::apply(DiscordSession& held) const {
    // A client is stored only after connect succeeds, so held.client is never an unconnected
    // client.
    if (!held.client) {
        auto client = std::make_unique<IpcClient>(config.app_id, config.ipc);
        if (!client->connect()) return false;  // the new client and its transport are dropped
        held.client = std::move(client);
    }
    const auto done = held.presence ? held.client->set_activity(build_activity(*held.presence, config.icon_url))
                                    : held.client->clear_activity();
    if (done) return true;
    // Dropping the client makes the next apply start from a fresh connect.
    disconnect(held);
    return false;
}

void DiscordState::disconnect(DiscordSession& held) {
    // Moving the client out leaves held.client empty before close runs; close's result is ignored.
    auto client = std::move(held.client);
    if (!client) return;
    (void)client->close();
}

}  // namespace tevrasol::discord
