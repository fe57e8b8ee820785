/*
 * Tests catalog downloads end to end against a scripted local HTTP server. Each test registers
 * replies with server.on, then runs download_game through the Downloads fixture, or the
 * library_download and library_cancel commands through the runtime. It then checks the library
 * folder, the stored game.json, the library-progress events recorded by the app handle and the
 * library log lines caught by a memory sink. Concurrent tests run the download on a std::async
 * thread, poll with wait_until and cancel through states.downloads. A standalone test drives
 * replace_dir with an injected rename function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shell/core/base/logging.hpp"
#include "src/lib/command.hpp"
#include "src/library/download.hpp"
#include "src/library/staging.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using tevrasol::library::DownloadRequest;
using tevrasol::testing::BodyPiece;
using tevrasol::testing::ScriptedReply;
namespace fs = std::filesystem;
namespace lib = tevrasol::lib;

using tevrasol::testing::read_file;

namespace {

// Polls pred every 2 ms until it holds or the timeout passes. It returns false on timeout, so
// callers can ASSERT_TRUE it instead of hanging. The predicate is checked before the deadline, so
// one that turns true right at the deadline still counts.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A body that passes the signature check: the four-byte signature and 1000 filler bytes, 1004
// bytes in all. Those are the received and total expected in a final progress event.
const std::string kSwf = "FWS\x0a" + std::string(1000, 'x');

// A body that trickles: the signature first, then a piece every `every` for `count` times.
ScriptedReply slow_body(std::chrono::milliseconds every, int count = 1000) {
    ScriptedReply r;
    r.length = ScriptedReply::Length::Chunked;
    // Each piece is {text, repeat count, interval}. The signature goes out at once, then count
    // pieces of 64 bytes, so the body is 4 + 64 × count bytes. Chunked declares no length.
    r.pieces = {{"FWS\x0a", 1, {}}, {std::string(64, 'x'), static_cast<std::uint64_t>(count), every}};
    return r;
}

struct Downloads : ::testing::Test {
    tevrasol::testing::TempDir tmp;
    fs::path dir = tmp.path() / "library";
    tevrasol::testing::HttpTestServer server;
    // App data sits beside the library folder under the same temporary root, so entries() sees
    // only what a download leaves in the library.
    tevrasol::testing::RecordingAppHandle app{tmp.path() / "data"};
    lib::ManagedStates states;
    shell::WorkerPool pool;
    // The runtime routes commands to the same app, states and pool. A library_cancel command
    // therefore reaches downloads started directly through download().
    lib::Runtime rt{app, states, pool};
    std::shared_ptr<shell::logging::MemorySink> sink = std::make_shared<shell::logging::MemorySink>();

    void SetUp() override { shell::logging::add_output(sink); }
    void TearDown() override { shell::logging::remove_output(sink); }

    // The title mixes quotes, a tab and a non-ASCII letter, so the stored record must escape them.
    // thumbnail_url stays unset unless a path is given, and that decides whether a cover request
    // is made.
    DownloadRequest request(std::string slug, const std::string& file_path,
                            std::optional<std::string> thumb_path = std::nullopt) {
        DownloadRequest r;
        r.slug = std::move(slug);
        r.title = "A \"title\"\twith ü";
        r.players = 2;
        r.file_url = server.url(file_path);
        if (thumb_path) r.thumbnail_url = server.url(*thumb_path);
        return r;
    }

    // Calls download_game directly with the fixture's download registry. The Result holds the
    // entry or a short error code such as network, invalid-swf, too-large, cancelled, busy,
    // invalid-url or invalid-id.
    shell::Result<tevrasol::library::LibraryEntry, std::string> download(const DownloadRequest& r) {
        return tevrasol::library::download_game(app, states.downloads, dir, r);
    }

    // Payloads of library-progress events only, in the order they were recorded.
    std::vector<json> progress() {
        std::vector<json> out;
        for (const auto& e : app.events()) {
            if (e.name == "library-progress") out.push_back(e.payload);
        }
        return out;
    }

    // Keeps only lines tagged with the library target, so output from other parts of the program
    // does not disturb the counts.
    std::vector<std::string> library_log() {
        std::vector<std::string> out;
        for (const auto& line : sink->lines()) {
            if (line.find("[tevrasol_lib::library]") != std::string::npos) out.push_back(line);
        }
        return out;
    }

    // Names in the library folder.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        // With the error_code overload, a missing library folder yields an empty list instead of
        // throwing; the failure tests rely on this. Sorting makes ElementsAre checks independent
        // of directory order.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
}  // namespace

TEST_F(Downloads, StoresTheGameWithCoverAndRecord) {
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    server.on("/c.png", ScriptedReply::ok("PNGDATA", {{"Content-Type", "image/png"}}));
    // The slug is not an id: "Süper Oyun" must become the folder id super-oyun (lowercased, ü
    // folded to u, space to hyphen). The query string must reach the server unchanged.
    DownloadRequest r = request("Süper Oyun", "/g.swf?x=1", "/c.png");
    // A zero player count is expected to be stored as 1.
    r.players = 0;
    r.description = "desc";
    r.category = tevrasol::library::Category{"action", "Action"};

    // Taken before the call so that addedAt, stored in whole seconds since the epoch, can be
    // checked not to predate the download.
    const auto before = std::chrono::system_clock::now();
    auto entry = download(r);
    ASSERT_TRUE(entry) << entry.error();

    // The library folder was created; only the game folder is left in it.
    EXPECT_THAT(entries(), ::testing::ElementsAre("super-oyun"));
    const fs::path game = dir / "super-oyun";
    EXPECT_EQ(read_file(game / "game.swf"), kSwf);
    EXPECT_EQ(read_file(game / "cover.png"), "PNGDATA");

    // The record keeps the slug and both URLs as sent, sets source to catalog, starts unfavorited
    // and stores the game file size, 1004 here.
    const json meta = json::parse(read_file(game / "game.json"));
    EXPECT_EQ(meta["id"], "super-oyun");
    EXPECT_EQ(meta["source"], "catalog");
    EXPECT_EQ(meta["slug"], "Süper Oyun");
    EXPECT_EQ(meta["title"], r.title);
    EXPECT_EQ(meta["description"], "desc");
    EXPECT_EQ(meta["category"], (json{{"slug", "action"}, {"name", "Action"}}));
    EXPECT_EQ(meta["players"], 1);
    EXPECT_EQ(meta["cover"], "cover.png");
    EXPECT_EQ(meta["fileUrl"], r.file_url);
    EXPECT_EQ(meta["thumbnailUrl"], *r.thumbnail_url);
    EXPECT_EQ(meta["favorite"], false);
    EXPECT_EQ(meta["size"], kSwf.size());
    const auto added = meta["addedAt"].get<std::int64_t>();
    EXPECT_GE(added, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());

    EXPECT_EQ(entry->meta.id, "super-oyun");
    EXPECT_EQ(entry->swf_path, (game / "game.swf").string());
    EXPECT_EQ(entry->cover_path, (game / "cover.png").string());

    // A fast download sends exactly one event, the final one.
    EXPECT_THAT(progress(),
                ::testing::ElementsAre(json::parse(R"({"id":"super-oyun","received":1004,"total":1004})")));
    EXPECT_THAT(library_log(), ::testing::ElementsAre(::testing::HasSubstr("[INFO] downloaded super-oyun")));
    // After success no id is left registered as running.
    EXPECT_TRUE(states.downloads.idle());

    // The game file is fetched before the cover, and each request carries the program's
    // User-Agent.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/g.swf?x=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tevrasol/0.2.0");
    EXPECT_EQ(requests[1].target, "/c.png");
}

TEST_F(Downloads, ProgressIsThrottledAndEndsWithTheTotal) {
    // No declared length: intermediate events carry a null total.
    server.on("/slow.swf", slow_body(20ms, 40));
    // Wall time bounds the event count. For example, 40 pieces at 20 ms take about 800 ms, which
    // allows at most 800/120 = 6, plus 1, so 7 events.
    const auto start = std::chrono::steady_clock::now();
    auto entry = download(request("slow", "/slow.swf"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(entry) << entry.error();
    const auto events = progress();
    // At least one intermediate event must come before the final one, so throttling cannot
    // suppress them all.
    ASSERT_GE(events.size(), 2u);
    // At most one event per 120 ms of body, plus the final one.
    ASSERT_LE(events.size(), static_cast<std::size_t>(took / 120ms) + 1);
    std::uint64_t last = 0;
    // In all but the last event, total is null because chunked transfer declares no length, and
    // received never decreases.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["id"], "slow");
        EXPECT_TRUE(events[i]["total"].is_null());
        EXPECT_GE(events[i]["received"].get<std::uint64_t>(), last);
        last = events[i]["received"];
    }
    // 4 signature bytes plus 40 pieces of 64: 4 + 2560 = 2564.
    const std::uint64_t size = 4 + 64 * 40;
    EXPECT_EQ(events.back(), (json{{"id", "slow"}, {"received", size}, {"total", size}}));
    EXPECT_EQ(entry->meta.size, size);
    // The serialized text is compared too, which pins the key order id, received, total and the
    // integer form of the numbers.
    EXPECT_EQ(events.back().dump(), R"({"id":"slow","received":2564,"total":2564})");
}

TEST_F(Downloads, FailuresLeaveNothingBehind) {
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string error;
    };
    // Starts from a normal kSwf reply and applies one edit, so each case differs from success in a
    // single respect.
    auto with = [](auto&& edit) {
        ScriptedReply r = ScriptedReply::ok(kSwf);
        edit(r);
        return r;
    };
    const std::vector<Case> cases = {
        {"not-found", ScriptedReply::status_only(404), "network"},
        {"server-error", ScriptedReply::status_only(500), "network"},
        {"declared-too-large", with([](ScriptedReply& r) {
             // One byte over 536,870,912 is declared and break_off stops the body early. too-large
             // rather than network shows the refusal comes from the declared length, before the
             // body is read.
             r.declared = 536'870'913;
             r.break_off = true;
         }),
         "too-large"},
        {"empty", ScriptedReply::ok(""), "invalid-swf"},
        {"empty-chunked", with([](ScriptedReply& r) {
             // No pieces and chunked gives a zero-length body, refused as invalid-swf rather than
             // network.
             r.pieces.clear();
             r.length = ScriptedReply::Length::Chunked;
         }),
         "invalid-swf"},
        {"lower-cws", ScriptedReply::ok("cws" + kSwf), "invalid-swf"},
        {"fwx", ScriptedReply::ok("FWX" + kSwf), "invalid-swf"},
        {"short-body", ScriptedReply::ok("FW"), "invalid-swf"},
        {"split-bad-signature", with([](ScriptedReply& r) {
             // The first byte arrives alone and the rest 50 ms later, so the check must join
             // reads. C followed by WX is not an accepted signature; signatures are also
             // case-sensitive and need three bytes.
             r.length = ScriptedReply::Length::Chunked;
             r.pieces = {{"C", 1, {}}, {"WX rest", 1, 50ms}};
         }),
         "invalid-swf"},
        {"broken-off", with([](ScriptedReply& r) {
             // Declares four times the body and then stops, so the body ends short; a truncated
             // body is a network error, not invalid-swf.
             r.declared = kSwf.size() * 4;
             r.break_off = true;
         }),
         "network"},
        {"broken-off-chunked", with([](ScriptedReply& r) {
             r.length = ScriptedReply::Length::Chunked;
             r.break_off = true;
         }),
         "network"},
        {"redirect-loop", ScriptedReply::redirect(302, "/redirect-loop.swf"), "network"},
        {"redirect-to-ftp", ScriptedReply::redirect(301, "ftp://127.0.0.1/x.swf"), "network"},
    };
    // Each case uses its own path and slug. After every failure the library folder must be empty,
    // with neither staging nor final folder left, and the last log line names the case and its
    // code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/" + c.name + ".swf", c.reply);
        auto result = download(request(c.name, "/" + c.name + ".swf"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_THAT(entries(), ::testing::IsEmpty());
        EXPECT_THAT(library_log().back(),
                    ::testing::HasSubstr("[WARN] download " + c.name + " failed: " + c.error));
    }
    EXPECT_THAT(progress(), ::testing::IsEmpty());  // a failed download sends no final event
    EXPECT_TRUE(states.downloads.idle());
    // Exactly one library log line per failed case.
    EXPECT_EQ(library_log().size(), cases.size());

    // Refused before anything else: no folder, no request.
    DownloadRequest bad_url = request("bad-url", "/x.swf");
    // A non-http scheme is refused as invalid-url before any folder or request, yet the failure is
    // still logged.
    bad_url.file_url = "ftp://127.0.0.1/x.swf";
    EXPECT_EQ(download(bad_url).error(), "invalid-url");
    EXPECT_THAT(library_log().back(), ::testing::HasSubstr("download bad-url failed: invalid-url"));

    // Nothing listens on a port that was just closed.
    std::uint16_t dead_port = 0;
    {
        // Binding a server and letting it go out of scope leaves a port where nothing listens. The
        // connection is refused, which is reported as network.
        tevrasol::testing::HttpTestServer gone;
        dead_port = gone.port();
    }
    DownloadRequest refused = request("refused", "/x.swf");
    refused.file_url = "http://127.0.0.1:" + std::to_string(dead_port) + "/x.swf";
    EXPECT_EQ(download(refused).error(), "network");

    const auto logged = library_log().size();
    // "!!!" yields no usable id, so the download fails as invalid-id before logging or creating
    // anything.
    EXPECT_EQ(download(request("!!!", "/x.swf")).error(), "invalid-id");
    EXPECT_EQ(library_log().size(), logged);  // nothing logged, nothing created
    EXPECT_THAT(entries(), ::testing::IsEmpty());
}

TEST_F(Downloads, AcceptsEachSignatureAndFollowsRedirects) {
    // Each of the three signatures is accepted with the same trailing bytes.
    for (std::string sig : {"FWS", "CWS", "ZWS"}) {
        const std::string slug = "sig-" + sig;
        server.on("/" + slug, ScriptedReply::ok(sig + "\x09rest"));
        auto entry = download(request(slug, "/" + slug));
        ASSERT_TRUE(entry) << sig << ": " << entry.error();
    }
    // The signature counts wherever the network splits the body: here one byte per read.
    ScriptedReply trickle;
    // Declares no length and is not chunked.
    trickle.length = ScriptedReply::Length::None;
    // One piece per byte, 30 ms apart, so the signature spans four separate reads.
    for (char c : std::string("ZWS\x0a")) trickle.pieces.push_back({std::string(1, c), 1, 30ms});
    server.on("/trickle.swf", trickle);
    auto trickled = download(request("trickle", "/trickle.swf"));
    ASSERT_TRUE(trickled) << trickled.error();
    EXPECT_EQ(read_file(dir / "trickle" / "game.swf"), "ZWS\x0a");

    // The redirect is followed, yet fileUrl in the record keeps the URL that was requested, not
    // its target.
    server.on("/moved.swf", ScriptedReply::redirect(302, "/target.swf"));
    server.on("/target.swf", ScriptedReply::ok(kSwf));
    auto entry = download(request("moved", "/moved.swf"));
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(read_file(dir / "moved" / "game.swf"), kSwf);
    EXPECT_EQ(json::parse(read_file(dir / "moved" / "game.json"))["fileUrl"], server.url("/moved.swf"));
}

TEST_F(Downloads, SizeLimitOnTheReceivedBody) {
    // Neither body declares its length; the second one is one byte longer than allowed.
    const std::string block(1 << 20, 'x');
    auto body = [&](std::string tail) {
        ScriptedReply r;
        r.length = ScriptedReply::Length::None;
        r.pieces = {
            {"FWS" + std::string(block.size() - 3, 'x'), 1, {}}, {block, 511, {}}, {std::move(tail), 1, {}}};
        return r;
    };
    // The empty tail keeps the body at the limit, while "!" makes it 536,870,913 bytes. With no
    // declared length, the overflow must be caught while the body streams in.
    server.on("/exact.swf", body(""));
    server.on("/over.swf", body("!"));
    auto exact = download(request("exact", "/exact.swf"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->meta.size, 536'870'912u);
    EXPECT_EQ(fs::file_size(dir / "exact" / "game.swf"), 536'870'912u);
    // Removed so that the later entries() check sees only what the oversized download leaves.
    fs::remove_all(dir / "exact");

    EXPECT_EQ(download(request("over", "/over.swf")).error(), "too-large");
    EXPECT_THAT(entries(), ::testing::IsEmpty());
}

TEST_F(Downloads, CancelDuringTheBodyAndDuringTheCover) {
    // The default 1000 pieces at 30 ms keep the body going for about 30 s, long enough to cancel
    // it mid-body.
    server.on("/slow.swf", slow_body(30ms));
    auto running =
        std::async(std::launch::async, [&] { return download(request("Slow Game", "/slow.swf")); });
    // The first progress event shows the body is being received. By then the game file is being
    // written into the hidden staging folder .slow-game.part.
    ASSERT_TRUE(wait_until([&] { return !progress().empty(); }));
    ASSERT_TRUE(fs::exists(dir / ".slow-game.part" / "game.swf"));

    // The catalogue slug does not reach it; the id does, and twice is harmless.
    EXPECT_EQ(lib::invoke_blocking(rt, "library_cancel", lib::Payload::from_json({{"id", "Slow Game"}})).body,
              "null");
    // Cancelling by slug is answered null but the download keeps running, since the registry is
    // keyed by id.
    EXPECT_TRUE(states.downloads.is_running("slow-game"));
    for (int i = 0; i < 2; ++i) {
        const auto reply =
            lib::invoke_blocking(rt, "library_cancel", lib::Payload::from_json({{"id", "slow-game"}}));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "null");
    }
    // Cancellation must end the download long before its roughly 30 s body would finish.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get().error(), "cancelled");
    EXPECT_THAT(entries(), ::testing::IsEmpty());
    EXPECT_FALSE(states.downloads.is_running("slow-game"));
    EXPECT_THAT(library_log(),
                ::testing::ElementsAre(::testing::HasSubstr("download slow-game failed: cancelled")));

    // After the last chunk, while the cover is being fetched.
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    // The cover body "PNG" comes after a 300 ms delay, leaving time to cancel once the request has
    // arrived.
    ScriptedReply cover = ScriptedReply::ok("", {{"Content-Type", "image/png"}});
    cover.pieces = {{"PNG", 1, 300ms}};
    server.on("/slow.png", cover);
    auto second =
        std::async(std::launch::async, [&] { return download(request("covered", "/g.swf", "/slow.png")); });
    // hits counts requests received. At this point the game body is complete and the cover fetch
    // is under way, and the finished game file must be discarded too.
    ASSERT_TRUE(wait_until([&] { return server.hits("/slow.png") == 1; }));
    states.downloads.cancel("covered");
    EXPECT_EQ(second.get().error(), "cancelled");
    EXPECT_THAT(entries(), ::testing::IsEmpty());

    // A server that goes silent does not keep a cancelled download waiting.
    ScriptedReply stalled;
    stalled.length = ScriptedReply::Length::Chunked;
    // After the signature, the next piece waits 60 s. Only cancellation can end the download
    // within the 5 s wait below, so a cancel must not wait for the next read.
    stalled.pieces = {{"FWS\x0a", 1, {}}, {"late", 1, 60s}};
    server.on("/stalled.swf", stalled);
    auto third = std::async(std::launch::async, [&] { return download(request("stalled", "/stalled.swf")); });
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / ".stalled.part" / "game.swf"); }));
    states.downloads.cancel("stalled");
    ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(third.get().error(), "cancelled");
}

TEST_F(Downloads, SameIdIsBusyWhileRunning) {
    // 50 pieces at 10 ms keep the first download running for about half a second.
    server.on("/slow.swf", slow_body(10ms, 50));
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    auto first = std::async(std::launch::async, [&] { return download(request("Pac Man", "/slow.swf")); });
    ASSERT_TRUE(wait_until([&] { return states.downloads.is_running("pac-man"); }));
    // Both slugs map to pac-man, so each is refused as busy without reaching the server; the hit
    // count of /g.swf stays 0.
    EXPECT_EQ(download(request("pac-man", "/g.swf")).error(), "busy");
    EXPECT_EQ(download(request("PAC  MAN!", "/g.swf")).error(), "busy");
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(server.hits("/g.swf"), 0u);
    EXPECT_THAT(library_log(), ::testing::ElementsAre(::testing::HasSubstr("downloaded pac-man")));

    // A later download of the other slug replaces the folder.
    ASSERT_TRUE(download(request("pac-man", "/g.swf")));
    // The replaced folder's record holds the second slug.
    EXPECT_EQ(json::parse(read_file(dir / "pac-man" / "game.json"))["slug"], "pac-man");
}

TEST_F(Downloads, CoverExtensionsAndCoverFailures) {
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    struct Case {
        std::string slug;
        std::optional<std::string> content_type;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"png", "image/png", "cover.png"},       {"gif", "image/gif", "cover.gif"},
        {"webp", "image/webp", "cover.webp"},    {"avif", "image/avif", "cover.avif"},
        {"param", "image/png;q=1", "cover.jpg"}, {"upper", "IMAGE/PNG", "cover.jpg"},
        {"jpeg", "image/jpeg", "cover.jpg"},     {"none", std::nullopt, "cover.jpg"},
    };
    // Only an exact lowercase png, gif, webp or avif content type picks that extension.
    // Parameters, upper case, jpeg or no header all fall back to cover.jpg.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slug);
        ScriptedReply cover = ScriptedReply::ok("IMG");
        if (c.content_type) cover.headers.emplace_back("Content-Type", *c.content_type);
        server.on("/" + c.slug + ".img", cover);
        auto entry = download(request(c.slug, "/g.swf", "/" + c.slug + ".img"));
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->meta.cover, c.file);
        EXPECT_EQ(read_file(dir / c.slug / c.file), "IMG");
    }

    // Covers that fail leave the game without one; the URL is kept as sent.
    server.on("/missing.png", ScriptedReply::status_only(404));
    ScriptedReply huge;
    huge.headers = {{"Content-Type", "image/png"}};
    huge.length = ScriptedReply::Length::None;
    // Sixteen 1 MiB pieces and one more byte, with no declared length; this cover is expected to
    // be refused.
    huge.pieces = {{std::string(1 << 20, 'p'), 16, {}}, {"!", 1, {}}};
    server.on("/huge.png", huge);
    // A cover failure never fails the download. The entry gets no cover and no cover_path, yet
    // thumbnailUrl keeps the URL exactly as given.
    for (const auto& [slug, thumb] :
         std::vector<std::pair<std::string, std::string>>{{"cover-404", server.url("/missing.png")},
                                                          {"cover-ftp", "ftp://127.0.0.1/c.png"},
                                                          {"cover-huge", server.url("/huge.png")}}) {
        SCOPED_TRACE(slug);
        DownloadRequest r = request(slug, "/g.swf");
        r.thumbnail_url = thumb;
        auto entry = download(r);
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->meta.cover, std::nullopt);
        EXPECT_EQ(entry->cover_path, std::nullopt);
        EXPECT_EQ(entry->meta.thumbnail_url, thumb);
        EXPECT_FALSE(fs::exists(dir / slug / "cover.png"));
    }

    // Without a thumbnail there is no second request.
    const auto before = server.requests().size();
    ASSERT_TRUE(download(request("no-thumb", "/g.swf")));
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(Downloads, ReplacesAnExistingGameFolder) {
    // An older game with a cover of another extension and a favorited record. The replacement
    // discards all of it, including the favorite flag and the old addedAt of 5.
    const fs::path game = dir / "old-game";
    fs::create_directories(game);
    std::ofstream(game / "game.swf") << "FWS old";
    std::ofstream(game / "cover.gif") << "old cover";
    std::ofstream(game / "game.json")
        << R"({"id":"old-game","source":"catalog","title":"Old","favorite":true,"addedAt":5})";
    server.on("/g.swf", ScriptedReply::ok(kSwf));

    auto entry = download(request("old-game", "/g.swf"));
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_FALSE(fs::exists(game / "cover.gif"));
    EXPECT_EQ(read_file(game / "game.swf"), kSwf);
    const json meta = json::parse(read_file(game / "game.json"));
    EXPECT_EQ(meta["favorite"], false);
    EXPECT_GT(meta["addedAt"].get<std::uint64_t>(), 5u);
    EXPECT_THAT(entries(), ::testing::ElementsAre("old-game"));
}

TEST(ReplaceDir, KeepsTheOldFolderUntilTheNewOneStands) {
    tevrasol::testing::TempDir tmp;
    // Sibling staging, final and aside folders, named the way the download code names them for id
    // g.
    const fs::path staging = tmp.path() / ".g.part", final_dir = tmp.path() / "g",
                   aside = tmp.path() / ".g.old";
    static constexpr auto fill = [](const fs::path& d, const std::string& text) {
        fs::create_directories(d);
        std::ofstream(d / "game.swf") << text;
        std::ofstream(d / "game.json") << R"({"id":"g","source":"local","title":"T"})";
    };
    fill(staging, "new");
    fill(final_dir, "old");
    // Every rename fails. replace_dir must return that error unchanged and leave the old game in
    // place, with no aside folder and no staging mark in the final folder.
    auto failing = [](const fs::path&, const fs::path&) -> shell::Result<void, std::string> {
        return shell::unexpected(std::string("No space left on device"));
    };
    EXPECT_EQ(tevrasol::library::replace_dir(staging, final_dir, aside, failing).error(),
              "No space left on device");
    EXPECT_EQ(read_file(final_dir / "game.swf"), "old");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(final_dir / tevrasol::library::kStagingMark));

    auto renaming = [](const fs::path& from, const fs::path& to) -> shell::Result<void, std::string> {
        fs::rename(from, to);
        return {};
    };
    // A marked leftover at the aside path, like one a killed replacement leaves, must not block
    // the next replacement and is gone afterwards.
    fill(aside, "leftover");
    ASSERT_TRUE(tevrasol::library::mark_dir(aside));
    ASSERT_TRUE(tevrasol::library::replace_dir(staging, final_dir, aside, renaming));
    EXPECT_EQ(read_file(final_dir / "game.swf"), "new");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(staging));

    // Nothing to replace: a plain move.
    fill(staging, "first");
    fs::remove_all(final_dir);
    ASSERT_TRUE(tevrasol::library::replace_dir(staging, final_dir, aside, renaming));
    EXPECT_EQ(read_file(final_dir / "game.swf"), "first");
}

TEST_F(Downloads, StagingIsGoneBeforeTheIdIsReleased) {
    // The staging folder gets many files while the body trickles, so deleting it takes long
    // enough to be seen from another thread; then the download is cancelled.
    server.on("/slow.swf", slow_body(10ms));
    const fs::path staging = dir / ".slow.part";
    auto running = std::async(std::launch::async, [&] { return download(request("slow", "/slow.swf")); });
    ASSERT_TRUE(wait_until([&] { return fs::exists(staging / "game.swf"); }));
    // 3000 extra files make deleting the staging folder slow enough to observe from this thread.
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f";  // not `"f" + std::to_string(i)`: a false -Wrestrict of GCC 12 at -O3
        name += std::to_string(i);
        std::ofstream(staging / name) << i;
    }
    ASSERT_TRUE(states.downloads.is_running("slow"));
    states.downloads.cancel("slow");

    bool staging_outlived_id = false;
    // Busy-polls without sleeping. The first time the id is no longer running, the staging folder
    // must already be gone, so a new download of that id never meets the old one.
    while (running.wait_for(0s) != std::future_status::ready) {
        if (!states.downloads.is_running("slow")) {
            staging_outlived_id = fs::exists(staging);
            break;
        }
    }
    EXPECT_EQ(running.get().error(), "cancelled");
    EXPECT_FALSE(staging_outlived_id);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(Downloads, CommandsThroughTheBoundary) {
    // Commands go through the runtime with JSON arguments, and the reply body is the entry
    // serialized with camelCase keys.
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    const json game = {
        {"slug", "boundary"}, {"title", "B"}, {"players", 4}, {"fileUrl", server.url("/g.swf")}};
    const auto reply = lib::invoke_blocking(rt, "library_download",
                                            lib::Payload::from_json({{"dir", dir.string()}, {"game", game}}));
    ASSERT_TRUE(reply.ok) << reply.body;
    const json entry = json::parse(reply.body);
    EXPECT_EQ(entry["id"], "boundary");
    EXPECT_EQ(entry["players"], 4);
    EXPECT_EQ(entry["swfPath"], (dir / "boundary" / "game.swf").string());
    // No thumbnailUrl was given, so coverPath is null.
    EXPECT_TRUE(entry["coverPath"].is_null());

    // A bad argument fails before anything starts.
    json bad = game;
    // 256 players is refused while the arguments are decoded. No request is sent, so the hit count
    // stays at 1 from the first download.
    bad["players"] = 256;
    const auto refused = lib::invoke_blocking(
        rt, "library_download", lib::Payload::from_json({{"dir", dir.string()}, {"game", bad}}));
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(json::parse(refused.body).get<std::string>(),
                ::testing::StartsWith("invalid args `game` for command `library_download`: "));
    EXPECT_EQ(server.hits("/g.swf"), 1u);

    // library_cancel answers null for anything.
    for (std::string id : {"", "Not An Id", "nobody"}) {
        const auto r = lib::invoke_blocking(rt, "library_cancel", lib::Payload::from_json({{"id", id}}));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.body, "null");
    }
}
