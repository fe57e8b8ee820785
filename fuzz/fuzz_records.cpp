// The records the page sends as command arguments (DownloadRequest, GamePatch, Presence,
// RecentGame and its list, TrayLabels) and the records of game.json (GameMeta, Category),
// read from any JSON value. Every answer is a record or an error text that can itself travel
// back to the page as JSON; a Presence that reads must make an activity that can be sent.
#include <nlohmann/json.hpp>

#include "fuzz/check.hpp"
#include "src/discord/discord_state.hpp"
#include "src/lib/command.hpp"
#include "src/library/download.hpp"
#include "src/library/game_commands.hpp"
#include "src/library/game_meta.hpp"
#include "src/tray/tray.hpp"

namespace {

using json = nlohmann::json;

// An error text must be sendable: the JSON writer refuses text that is not UTF-8.
void check_error(const std::string& text) {
    FUZZ_CHECK(!text.empty(), "empty error text");
    try {
        (void)json(text).dump();
    } catch (const json::exception& e) {
        FUZZ_CHECK(false, text);
    }
}

template <class R>
void check(const R& result) {
    if (!result) check_error(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tevrasol;
    const json value = json::parse(fuzz::bytes(data, size), nullptr, false);
    if (value.is_discarded()) return 0;

    check(library::read_category(value));
    check(library::read_optional_category(value));
    check(library::read_game_meta(value));
    check(library::read_download_request(value));
    check(library::read_game_patch(value));
    check(tray::read_recent_game(value));
    check(tray::read_recent_games(value));
    if (auto presence = discord::read_presence(value); presence) {
        const json activity = discord::build_activity(*presence, discord::product_icon_url());
        try {
            (void)activity.dump();
        } catch (const json::exception& e) {
            FUZZ_CHECK(false, e.what());
        }
    } else {
        check_error(presence.error());
    }

    // Arguments of a command call, as the command boundary reads them (the tray labels are
    // three texts).
    const auto payload = lib::Payload::from_json(value);
    lib::Args args("set_tray_labels", payload);
    for (const char* key : {"show", "quit", "recent"}) {
        auto text = args.text(key);
        if (!text) {
            FUZZ_CHECK(text.error().is_string(), text.error().dump());
            check_error(text.error().get<std::string>());
        }
    }
    return 0;
}
