/*
 * Checks how a deep link is picked out of a process's arguments and passed on. deep_link_in_args
 * accepts a link only when the arguments are exactly the program plus one link of a known scheme.
 * DeepLinks keeps the link from start-up and serves it through the "deepLink.getCurrent" service
 * that register_deep_link_service adds. A later start's arguments go to handle_args, which
 * replaces the link and emits "deep-link-new-url".
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/services/deep_link.hpp"

using nlohmann::json;

TEST(DeepLink, OnlyExactlyProgramAndOneLinkCounts) {
    const std::vector<std::string> schemes = {"tevrasol"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    // The scheme matches regardless of case, and a bare "tevrasol:" counts. A flag before the
    // link, a second link, another or longer scheme, a leading colon, a space, newline or 0xff
    // byte, and an empty argument list all give nullopt.
    const std::vector<Case> cases = {
        {{"/bin/t", "tevrasol://play/some-game"}, "tevrasol://play/some-game"},
        {{"/bin/t", "TEVRASOL://play/x"}, "TEVRASOL://play/x"},
        {{"/bin/t", "tevrasol:"}, "tevrasol:"},
        {{"/bin/t"}, std::nullopt},
        {{"/bin/t", "--minimized", "tevrasol://play/x"}, std::nullopt},
        {{"/bin/t", "tevrasol://play/x", "tevrasol://play/y"}, std::nullopt},
        {{"/bin/t", "https://example.com/"}, std::nullopt},
        {{"/bin/t", "tevrasolx://play/x"}, std::nullopt},
        {{"/bin/t", "--minimized"}, std::nullopt},
        {{"/bin/t", "tevrasol://play/a b"}, std::nullopt},
        {{"/bin/t", "tevrasol://play/\n"}, std::nullopt},
        {{"/bin/t", "tevrasol://play/\xff"}, std::nullopt},
        {{"/bin/t", ":tevrasol"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The streamed text names the failing link; the size check is needed because some cases
        // have fewer than two arguments.
        EXPECT_EQ(shell::deep_link_in_args(c.args, schemes), c.link) << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST(DeepLink, StartLinksAndSecondStarts) {
    std::vector<std::pair<std::string, json>> events;
    auto emit = [&](std::string_view e, const json& p) { events.emplace_back(std::string(e), p); };
    shell::DeepLinks none({"tevrasol"}, {"/bin/t", "--minimized"}, emit);
    EXPECT_EQ(none.current(), std::nullopt);

    shell::DeepLinks links({"tevrasol"}, {"/bin/t", "tevrasol://play/a"}, emit);
    shell::ServiceRegistry reg;
    shell::register_deep_link_service(reg, links);
    std::optional<shell::Result<json>> answer;
    (*reg.find("deepLink.getCurrent"))(json::object(), [&](shell::Result<json> r) { answer = r; });
    EXPECT_EQ(answer->value(), json({"tevrasol://play/a"}));
    // The start-up link is only served on request, never emitted as an event.
    EXPECT_TRUE(events.empty());

    // A second start is judged by the same exactly-one-link rule: the flagged form returns false
    // and emits nothing, while the plain form returns true, emits once and becomes current().
    EXPECT_FALSE(links.handle_args({"/bin/t", "--minimized", "tevrasol://play/b"}));
    EXPECT_TRUE(links.handle_args({"/bin/t", "tevrasol://play/b"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "deep-link-new-url");
    EXPECT_EQ(events[0].second, json({"tevrasol://play/b"}));
    EXPECT_EQ(links.current(), std::vector<std::string>{"tevrasol://play/b"});
}
