/*
 * Checks the JSON form of updater progress events: Started carries contentLength (null when
 * unknown), Progress carries chunkLength, and Finished carries only the event name. dump() prints
 * object keys in sorted order.
 */
#include <gtest/gtest.h>

#include "shell/core/services/updater.hpp"

namespace up = shell::updater;

TEST(UpdaterProgress, EventsHaveTheBridgeShape) {
    EXPECT_EQ(up::to_json({up::ProgressEvent::Started, 10, 0}).dump(),
              R"({"contentLength":10,"event":"Started"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Started, std::nullopt, 0}).dump(),
              R"({"contentLength":null,"event":"Started"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Progress, std::nullopt, 7}).dump(),
              R"({"chunkLength":7,"event":"Progress"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Finished, std::nullopt, 0}).dump(), R"({"event":"Finished"})");
}
