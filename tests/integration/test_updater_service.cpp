/*
 * Tests the updater against an HTTP server on the loopback interface. UpdateHost publishes a
 * manifest that points at /pkg with a signature made by its own key pair, and builds Updater
 * instances that trust that key, report version 0.2.0 and install over a file in a temporary
 * folder. check must offer only newer releases whose signature can be read. download_and_install
 * must refuse a package signed for another version, report progress in order and then replace the
 * file. Copies managed by the system, and executables resolving under /usr, must never be
 * replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/platform/process.hpp"
#include "shell/core/services/updater.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_keys.hpp"

namespace up = shell::updater;
using tevrasol::testing::HttpTestServer;
using tevrasol::testing::read_file;
using tevrasol::testing::ScriptedReply;
using tevrasol::testing::write_file;

namespace {

// An update host on the loopback interface with its own signing key, and an updater that
// installs over a stand-in executable in a temporary folder.
struct UpdateHost {
    HttpTestServer server;
    tevrasol::testing::TempDir dir;
    tevrasol::testing::UpdateKeyPair keys;

    // The file starts as "old build", so tests can tell whether an install replaced it.
    UpdateHost() { write_file(exe(), "old build"); }
    std::filesystem::path exe() const { return dir.path() / "tevrasol"; }

    // The second text given to sign names the version, so a signature made for one version can be
    // told apart from one made for another.
    std::string signature(const std::string& data, const std::string& signed_version) const {
        return keys.sign(data, "timestamp:1 file:tevrasol version:" + signed_version);
    }
    void publish(const std::string& version, const std::string& signature) {
        nlohmann::json manifest{
            {"version", version},
            {"pub_date", "2026-11-01T10:00:00Z"},
            {"platforms",
             {{up::current_platform(), {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
        // Each call replaces the reply for /latest.json, so one host can publish several manifests
        // in turn.
        server.on("/latest.json", ScriptedReply::ok(manifest.dump()));
    }
    // Builds a fresh updater on each call, always with the host's key, endpoint and target file.
    up::Updater updater() const {
        up::Settings s;
        s.endpoints = {server.url("/latest.json")};
        s.pubkey = up::encode_public_key(keys.pub);
        s.current_version = "0.2.0";
        s.exe = exe();
        s.allow_insecure_transport = true;
        return up::Updater(s);
    }
};

}  // namespace

TEST(UpdaterService, CheckOffersOnlyNewerReleasesWithAReadableSignature) {
    UpdateHost host;
    const std::string good = host.signature("new build", "0.3.0");
    // Offered means check returns a release, Nothing means check succeeds with no release, and
    // Fails means check returns an error. Equal and older versions both count as Nothing, and a
    // signature that cannot be read makes check fail instead of offering the release.
    struct Case {
        std::string version, signature;
        enum { Offered, Nothing, Fails } outcome;
    } cases[] = {
        {"0.3.0", good, Case::Offered},
        {"0.2.0", good, Case::Nothing},
        {"0.1.9", good, Case::Nothing},
        {"0.3.0", "not a signature", Case::Fails},
    };
    for (const auto& c : cases) {
        host.publish(c.version, c.signature);
        auto found = host.updater().check();
        switch (c.outcome) {
            case Case::Offered:
                // check returns an expected value that holds an optional release. Both the call
                // and the release must be present.
                ASSERT_TRUE(found && *found) << c.version;
                EXPECT_EQ((*found)->version, c.version);
                break;
            case Case::Nothing:
                ASSERT_TRUE(found) << found.error();
                EXPECT_FALSE(*found) << c.version;
                break;
            case Case::Fails:
                EXPECT_FALSE(found) << c.version;
                break;
        }
    }
}

TEST(UpdaterService, InstallsOnlyAPackageSignedForItsVersionAndReportsProgressInOrder) {
    UpdateHost host;
    const std::string package = "new build";
    host.server.on("/pkg", ScriptedReply::ok(package));

    // Signed for another version: refused after the download, the old executable stays.
    host.publish("0.3.0", host.signature(package, "0.2.5"));
    auto updater = host.updater();
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    // The manifest says 0.3.0 but the signature names 0.2.5, so the package is refused after the
    // download and the file is left alone.
    EXPECT_FALSE(updater.download_and_install(**found, [](const up::ProgressEvent&) {}));
    EXPECT_EQ(read_file(host.exe()), "old build");

    host.publish("0.3.0", host.signature(package, "0.3.0"));
    // The same updater is reused after the refused install.
    found = updater.check();
    ASSERT_TRUE(found && *found);
    std::vector<up::ProgressEvent> events;
    auto ok = updater.download_and_install(**found, [&](const up::ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(host.exe()), package);

    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, up::ProgressEvent::Started);
    // The length reported at the start equals the package size served by the host.
    EXPECT_EQ(events.front().content_length, package.size());
    EXPECT_EQ(events.back().kind, up::ProgressEvent::Finished);
    std::uint64_t received = 0;
    // Every event between the first and the last must be Progress, and their chunk lengths must
    // add up to the whole package.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, up::ProgressEvent::Progress);
        received += events[i].chunk_length;
    }
    EXPECT_EQ(received, package.size());
}

// A copy that the package manager installed takes its updates from the system: the updater
// finds nothing to install for it and refuses to write over it.
TEST(UpdaterService, SystemInstalledCopyIsNeverReplaced) {
    UpdateHost host;
    const std::string package = "new build";
    host.server.on("/pkg", ScriptedReply::ok(package));
    host.publish("0.3.0", host.signature(package, "0.3.0"));
    auto found = host.updater().check();
    ASSERT_TRUE(found && *found);

    up::Settings s;
    s.endpoints = {host.server.url("/latest.json")};
    s.pubkey = up::encode_public_key(host.keys.pub);
    s.current_version = "0.2.0";
    s.exe = host.exe();
    s.allow_insecure_transport = true;
    // The only setting that differs from the host's own updater.
    s.system_managed = true;
    up::Updater system_copy(s);
    auto none = system_copy.check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    // Even when handed the release that the other updater found, this copy refuses to install it.
    EXPECT_FALSE(system_copy.download_and_install(**found, [](const up::ProgressEvent&) {}));
    EXPECT_EQ(read_file(host.exe()), "old build");
}

TEST(UpdaterService, ExecutablesUnderUsrBelongToTheSystem) {
    tevrasol::testing::TempDir dir;
    const auto own = dir.path() / "tevrasol";
    write_file(own, "build");
    // A link in a user folder that leads to a file under /usr.
    std::filesystem::create_symlink("/usr/bin/env", dir.path() / "linked");
    struct Case {
        std::filesystem::path exe;
        bool system;
    } cases[] = {
        {own, false},  // a folder this user writes
        {"/usr/bin/env", true},
        {dir.path() / "linked", true},  // decided by the file the link leads to
        {dir.path() / "missing", false},
    };
    // A path that does not exist counts as not owned by the system.
    for (const auto& c : cases) EXPECT_EQ(shell::system_owned_exe(c.exe), c.system) << c.exe;
}
