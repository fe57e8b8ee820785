/*
 * Tests the tray through a recording application handle. The fixture creates the tray in SetUp,
 * then sends commands the same way the page does: invoke_blocking on a Runtime built from the
 * handle, the managed states and a worker pool. Each test reads back the last menu the handle
 * recorded. The menu, icon and menu-opened callbacks stored on the recorded tray config are called
 * directly to check window requests, emitted events and the exit code. Poisoned guarded state is
 * produced by throwing while the lock is held, which shows that refreshes fall back to defaults
 * instead of failing.
 */
#include <gtest/gtest.h>

#include "src/lib/command.hpp"
#include "src/tray/tray.hpp"
#include "tests/support/recording_app_handle.hpp"

using namespace tevrasol::lib;
using nlohmann::json;
using shell::MenuItem;
using shell::WindowRequest;

namespace {

// Member order matters: rt is built from app, states and pool, which are declared above it and so
// are constructed first.
struct Tray : ::testing::Test {
    tevrasol::testing::RecordingAppHandle app;
    ManagedStates states;
    shell::WorkerPool pool;
    Runtime rt{app, states, pool};

    // Every fixture test starts with the tray already created; a failing ASSERT here stops the
    // test body from running.
    void SetUp() override { ASSERT_TRUE(tevrasol::tray::create_tray(app, states.tray)); }

    // Sends one command by name with JSON arguments and waits for the reply; tests check reply.ok
    // and reply.body, the reply as JSON text.
    CallReply call(std::string_view name, json args) {
        return invoke_blocking(rt, name, Payload::from_json(std::move(args)));
    }
    // The menu as "id|label|enabled" lines, "-" for a separator.
    std::vector<std::string> menu() {
        std::vector<std::string> out;
        // value() relies on a menu having been recorded, which SetUp's create_tray provides.
        const shell::Menu current = app.tray_menu().value();
        for (const auto& item : current) {
            if (item.kind == MenuItem::Kind::Separator) {
                out.push_back("-");
            } else {
                // Enabled items get no suffix, so "show|Show Tevrasol" is enabled and
                // "recent-header|...|disabled" is not.
                out.push_back(item.id + "|" + item.label + (item.enabled ? "" : "|disabled"));
            }
        }
        return out;
    }
};

// Takes the lock and throws while the guard is alive, so the holder unwinds with the lock held;
// the exception is swallowed, leaving only the poisoned flag to check.
template <class T>
void poison(shell::Guarded<T>& guarded) {
    try {
        auto guard = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(guarded.poisoned());
}

using Lines = std::vector<std::string>;

}  // namespace

// With no recent games set, the default menu has no recent header and no separator, only show and
// quit.
TEST_F(Tray, CreatesIconMainWithDefaultMenu) {
    auto* config = app.tray();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->id, "main");
    EXPECT_EQ(config->tooltip, "Tevrasol");
    EXPECT_EQ(menu(), (Lines{"show|Show Tevrasol", "quit|Quit"}));
}

// The handle's failure text reaches the caller unchanged as create_tray's error.
TEST(TrayCreate, FailureIsReturned) {
    tevrasol::testing::RecordingAppHandle app;
    tevrasol::tray::TrayState state;
    app.fail_tray("no status notifier");
    auto created = tevrasol::tray::create_tray(app, state);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no status notifier");
}

// Odd i gives the object form with an extra key, which is accepted and ignored; even i gives the
// [id, title] pair. Of seven games only g1 to g5 appear, in input order, under a disabled header
// and followed by a separator.
TEST_F(Tray, RecentListKeepsFirstFiveInOrderAndAcceptsBothForms) {
    json games = json::array();
    for (int i = 1; i <= 7; ++i) {
        // Appended rather than `"g" + std::to_string(i)`, which GCC 12 at -O3 reports as a
        // false -Wrestrict overlap.
        std::string id = "g";
        id += std::to_string(i);
        std::string title = "Game ";
        title += std::to_string(i);
        if (i % 2 == 0) {
            games.push_back(json::array({id, title}));
        } else {
            games.push_back({{"id", id}, {"title", title}, {"extra", 1}});
        }
    }
    auto reply = call("set_tray_recent", {{"games", games}});
    ASSERT_TRUE(reply.ok) << reply.body;
    // A successful command with no result replies with the JSON text "null".
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(menu(), (Lines{"recent-header|Recently played|disabled", "recent:g1|Game 1", "recent:g2|Game 2",
                             "recent:g3|Game 3", "recent:g4|Game 4", "recent:g5|Game 5", "-",
                             "show|Show Tevrasol", "quit|Quit"}));
    // The stored list is cut to five as well, not only the menu.
    EXPECT_EQ(states.tray.recent_games.lock().value()->size(), 5u);

    // An empty list removes the header and the separator again.
    ASSERT_TRUE(call("set_tray_recent", {{"games", json::array()}}).ok);
    EXPECT_EQ(menu(), (Lines{"show|Show Tevrasol", "quit|Quit"}));
}

TEST_F(Tray, RefusedRecentListChangesNothing) {
    // Sets a known menu, so each refused call below can be checked against it.
    ASSERT_TRUE(call("set_tray_recent", {{"games", json::array({json::array({"a", "A"})})}}).ok);
    const Lines before = menu();
    struct Case {
        json games;
        std::string error;
    };
    // A pair needs exactly two elements, an object needs string id and title, a bare string is
    // refused, and games itself must be an array. In the first case a valid element comes before
    // the bad one, and the whole list is still refused.
    const std::vector<Case> cases = {
        {json::array({json::array({"a", "A"}), json::array({"b", "B", "x"})}),
         "invalid length 3, expected fewer elements in array"},
        {json::array({json::array({"b"})}), "invalid length 1, expected struct RecentGame with 2 elements"},
        {json::array({json{{"id", "b"}}}), "missing field `title`"},
        {json::array({json{{"id", 5}, {"title", "B"}}}), "invalid type: integer `5`, expected a string"},
        {json::array({"b"}), "invalid type: string \"b\", expected struct RecentGame"},
        {json{{"id", "b"}, {"title", "B"}}, "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto reply = call("set_tray_recent", {{"games", c.games}});
        EXPECT_FALSE(reply.ok) << c.games;
        // Errors are a JSON string naming the argument and the command, followed by the parse
        // error.
        EXPECT_EQ(json::parse(reply.body),
                  json("invalid args `games` for command `set_tray_recent`: " + c.error));
        EXPECT_EQ(menu(), before);
    }
}

TEST_F(Tray, LabelsReplaceTextsAndKeepIds) {
    ASSERT_TRUE(call("set_tray_recent", {{"games", json::array({json{{"id", "x"}, {"title", "X"}}})}}).ok);
    // Labels take any text, including non-ASCII; item ids and the recent entry stay as they were.
    auto reply = call("set_tray_labels", {{"show", "Tevrasol'u göster"}, {"quit", "Çık"}, {"recent", "Son oynananlar"}});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(menu(), (Lines{"recent-header|Son oynananlar|disabled", "recent:x|X", "-", "show|Tevrasol'u göster",
                             "quit|Çık"}));

    // Empty strings are accepted and give empty labels.
    ASSERT_TRUE(call("set_tray_labels", {{"show", ""}, {"quit", ""}, {"recent", ""}}).ok);
    EXPECT_EQ(menu(), (Lines{"recent-header||disabled", "recent:x|X", "-", "show|", "quit|"}));

    // All three keys are required; the missing recent key refuses the call, and the previous
    // labels stay.
    auto missing = call("set_tray_labels", {{"show", "a"}, {"quit", "b"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(json::parse(missing.body),
              json("invalid args `recent` for command `set_tray_labels`: command set_tray_labels missing required "
                   "key recent"));
    EXPECT_EQ(menu(), (Lines{"recent-header||disabled", "recent:x|X", "-", "show|", "quit|"}));
}

TEST_F(Tray, CloseToTrayFlag) {
    ASSERT_TRUE(call("set_close_to_tray", {{"enabled", true}}).ok);
    EXPECT_TRUE(states.tray.close_to_tray.load());
    ASSERT_TRUE(call("set_close_to_tray", {{"enabled", false}}).ok);
    EXPECT_FALSE(states.tray.close_to_tray.load());
    // An integer is refused rather than read as true, and the flag keeps its last value.
    EXPECT_FALSE(call("set_close_to_tray", {{"enabled", 1}}).ok);
    EXPECT_FALSE(states.tray.close_to_tray.load());
}

TEST_F(Tray, PoisonedStateSkipsUpdatesAndBuildsWithDefaults) {
    ASSERT_TRUE(call("set_tray_labels", {{"show", "S"}, {"quit", "Q"}, {"recent", "R"}}).ok);
    ASSERT_TRUE(call("set_tray_recent", {{"games", json::array({json::array({"a", "A"})})}}).ok);
    // Poisoning after the labels were set leaves the current menu as it is until the next refresh.
    poison(states.tray.labels);
    EXPECT_EQ(menu(), (Lines{"recent-header|R|disabled", "recent:a|A", "-", "show|S", "quit|Q"}));
    // The next refresh builds with the default labels; the new texts are dropped.
    auto reply = call("set_tray_labels", {{"show", "X"}, {"quit", "Y"}, {"recent", "Z"}});
    // The command still succeeds, since only the stored labels are unusable.
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(menu(), (Lines{"recent-header|Recently played|disabled", "recent:a|A", "-", "show|Show Tevrasol",
                             "quit|Quit"}));

    // With recent_games poisoned, set_tray_recent replies ok but the rebuilt menu has no recent
    // section at all.
    poison(states.tray.recent_games);
    reply = call("set_tray_recent", {{"games", json::array({json::array({"b", "B"})})}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(menu(), (Lines{"show|Show Tevrasol", "quit|Quit"}));
}

TEST_F(Tray, MenuEvents) {
    // Showing the main window issues these three requests in this order.
    const std::vector<WindowRequest> shown = {WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus};
    auto requests = [&] {
        std::vector<WindowRequest> out;
        // Each request is recorded with a window label, and all of them must target "main".
        for (auto& [label, r] : app.window_requests()) {
            EXPECT_EQ(label, "main");
            out.push_back(r);
        }
        return out;
    };
    auto* config = app.tray();
    // An id with the "recent:" prefix shows the window, then emits window-shown and tray-play,
    // with the text after the prefix as the payload.
    config->on_menu("recent:some-game");
    EXPECT_EQ(requests(), shown);
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "window-shown");
    EXPECT_EQ(events[1].name, "tray-play");
    EXPECT_EQ(events[1].payload, json("some-game"));

    // An empty id after the prefix still emits tray-play, with "" as the payload.
    config->on_menu("recent:");
    EXPECT_EQ(app.events().back().payload, json(""));

    // Ids that do nothing.
    const auto before = app.events().size();
    // Matching is case-sensitive and needs the colon; the header id, a bare "recent", the empty id
    // and unknown ids emit nothing.
    for (std::string_view id : {"recent-header", "recent", "RECENT:x", "", "unknown"}) config->on_menu(id);
    EXPECT_EQ(app.events().size(), before);
    // exit_code stays empty until quit is chosen.
    EXPECT_FALSE(app.exit_code());

    config->on_menu("show");
    EXPECT_EQ(app.events().back().name, "window-shown");
    config->on_menu("quit");
    // Quit exits with code 0.
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(Tray, OnlyLeftButtonUpShowsTheWindow) {
    using E = shell::TrayIconEvent;
    auto* config = app.tray();
    const std::vector<E> ignored = {{E::Kind::Click, E::Button::Left, E::State::Down},
                                    {E::Kind::Click, E::Button::Right, E::State::Up},
                                    {E::Kind::Click, E::Button::Middle, E::State::Up},
                                    {E::Kind::DoubleClick, E::Button::Left, E::State::Up},
                                    {E::Kind::Enter, E::Button::Left, E::State::Up},
                                    {E::Kind::Move, E::Button::Left, E::State::Up}};
    // A press, other buttons, double clicks, hover and moves all leave the window alone.
    for (const auto& e : ignored) config->on_icon(e);
    EXPECT_TRUE(app.window_requests().empty());
    // Only a left-button release counts, and it issues the same three requests as showing from the
    // menu.
    config->on_icon({E::Kind::Click, E::Button::Left, E::State::Up});
    EXPECT_EQ(app.window_requests().size(), 3u);
    EXPECT_EQ(app.events().back().name, "window-shown");
}

TEST_F(Tray, MenuOpeningTellsThePageAndLeavesTheWindow) {
    // Opening the menu only notifies the page, with a null payload.
    app.tray()->on_menu_opened();
    EXPECT_TRUE(app.window_requests().empty());
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "tray-menu-opened");
    EXPECT_EQ(app.events()[0].payload, json(nullptr));
}

TEST(ShowMainWindow, NoWindowNoRequestNoEvent) {
    tevrasol::testing::RecordingAppHandle app;
    app.set_has_main_window(false);
    // Called directly, without a tray, on a handle that has no main window: tray-play is still
    // sent, but no requests and no window-shown event.
    tevrasol::tray::on_tray_menu_event(app, "recent:a");
    EXPECT_TRUE(app.window_requests().empty());
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "tray-play");
}
