#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "config/build_settings.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/services/updater.hpp"
#include "tests/support/files.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/killed_writer.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_keys.hpp"

namespace up = shell::updater;

using tevrasol::testing::read_file;
using KeyPair = tevrasol::testing::UpdateKeyPair;

namespace {

up::Signature parsed(const std::string& text) {
    auto sig = up::parse_signature(text);
    EXPECT_TRUE(sig.has_value()) << sig.error();
    return *sig;
}
}  // namespace

TEST(UpdaterSignature, AcceptsPlainAndPrehashedSignaturesNamingTheVersion) {
    KeyPair k;
    const std::string data = "new executable bytes";
    for (bool prehashed : {false, true}) {
        auto text = k.sign(data, "timestamp:1 version:0.3.0 file:tevrasol", prehashed);
        auto sig = parsed(text);
        EXPECT_EQ(sig.prehashed, prehashed);
        auto key = up::parse_public_key(up::encode_public_key(k.pub));
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_TRUE(up::verify(*key, sig, data, "0.3.0").has_value());
        // The manifest carries the signature file base64-encoded as a whole.
        auto b64 = std::string(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), sodium_base64_VARIANT_ORIGINAL);
        b64.resize(std::strlen(b64.c_str()));
        EXPECT_TRUE(up::verify(*key, parsed(b64), data, "0.3.0").has_value());
    }
}

TEST(UpdaterSignature, RefusesTamperedDataWrongKeysAndOtherVersions) {
    KeyPair k, other;
    const std::string data = "new executable bytes";
    auto sig = parsed(k.sign(data, "version:0.3.0", true));

    EXPECT_FALSE(up::verify(k.pub, sig, "new executable bytez", "0.3.0").has_value());  // tampered file
    EXPECT_FALSE(up::verify(other.pub, sig, data, "0.3.0").has_value());                // another key id
    up::PublicKey same_id = other.pub;
    same_id.key_id = k.pub.key_id;
    EXPECT_FALSE(up::verify(same_id, sig, data, "0.3.0").has_value());  // another key, same id

    // Signed for another version: refused even though the signature itself is sound.
    for (const char* comment :
         {"version:0.2.9", "version:0.3.01", "xversion:0.3.0", "version:0.3.0-beta", ""}) {
        auto s = parsed(k.sign(data, comment));
        auto r = up::verify(k.pub, s, data, "0.3.0");
        ASSERT_FALSE(r.has_value()) << comment;
        EXPECT_NE(r.error().find("version 0.3.0"), std::string::npos) << r.error();
    }

    // A trusted comment edited after signing breaks the global signature.
    auto forged = sig;
    forged.trusted_comment = "version:0.4.0";
    EXPECT_FALSE(up::verify(k.pub, forged, data, "0.4.0").has_value());
}

TEST(UpdaterSignature, MalformedInputIsAnErrorAndTheBuiltInKeyParses) {
    EXPECT_FALSE(up::parse_signature("").has_value());
    EXPECT_FALSE(up::parse_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n").has_value());
    EXPECT_FALSE(up::parse_public_key("not base64 !").has_value());
    EXPECT_FALSE(up::parse_public_key("").has_value());
    EXPECT_TRUE(up::parse_public_key(tevrasol::build::update_pubkey).has_value());
}

TEST(UpdaterManifest, ReadsThePlatformEntryAndRefusesIncompleteOnes) {
    const std::string platform = up::current_platform();
    auto manifest = [&](const std::string& entry, const std::string& version = "\"v0.3.0\"") {
        return "{\"version\":" + version + ",\"notes\":\"Fixes\",\"pub_date\":\"2026-11-01T10:00:00Z\"," +
               "\"platforms\":{\"" + platform + "\":" + entry + "}}";
    };
    auto ok = up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})"), platform);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->version, "0.3.0");
    EXPECT_EQ(ok->notes, "Fixes");
    EXPECT_EQ(ok->date, "2026-11-01T10:00:00Z");
    EXPECT_EQ(ok->url, "https://h/t");

    EXPECT_FALSE(up::parse_manifest(manifest(R"({"url":"https://h/t"})"), platform).has_value());
    EXPECT_FALSE(up::parse_manifest(manifest(R"({"signature":"c2ln"})"), platform).has_value());
    EXPECT_FALSE(up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})"), "other-arch")
                     .has_value());
    EXPECT_FALSE(
        up::parse_manifest(manifest(R"({"url":"https://h/t","signature":"c2ln"})", "\"soon\""), platform)
            .has_value());
    EXPECT_FALSE(up::parse_manifest("[1]", platform).has_value());
    EXPECT_FALSE(up::parse_manifest("{", platform).has_value());
}

TEST(UpdaterVersion, SemanticVersioningPrecedence) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"0.10.0", "0.9.9", 1},          {"1.0.0-beta", "1.0.0", -1},       {"1.0.0+abc", "1.0.0", 0},
        {"0.2.0", "0.3.0", -1},          {"2.0.0", "1.99.99", 1},           {"1.0.0-rc.10", "1.0.0-rc.9", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1}, {"1.0.0-rc.1", "1.0.0", -1},      {"1.0.0-1", "1.0.0-a", -1},
        {"1.0.0-a-b", "1.0.0-a", 1},     {"1.0.0-x.7.z.92", "1.0.0-x.7.z.92+b.01", 0},
        {"1.0.0-2", "1.0.0-10", -1},     {"18446744073709551615.0.0", "1.0.0", 1},
    };
    for (const auto& c : cases) {
        auto a = up::parse_version(c.a), b = up::parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int r = up::compare(*a, *b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        r = up::compare(*b, *a);
        EXPECT_EQ((r > 0) - (r < 0), -c.sign) << c.b << " vs " << c.a;
    }
    for (const char* bad : {"", "1..2", "a.b.c", "1.2.3.4", "-1", "0.2", "2", "01.2.3", "1.02.3", "1.2.03",
                            "1.2.3-", "1.2.3-rc..1", "1.2.3-rc.01", "1.2.3-rc.", "1.2.3+", "1.2.3+a..b",
                            "1.2.3-r\xc3\xa9", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "+1.2.3", "1.2.3-+b",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(up::parse_version(bad).has_value()) << bad;
}

TEST(UpdaterInstall, ReplacesTheExecutableAndKeepsTheOldOneOnFailure) {
    tevrasol::testing::TempDir dir;
    auto exe = dir.path() / "tevrasol";
    std::ofstream(exe) << "old";
    ASSERT_TRUE(up::replace_executable(exe, "new build").has_value());
    EXPECT_EQ(read_file(exe), "new build");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A write that fails (as on a full disk): an error, the old file untouched and no leftovers.
    {
        tevrasol::testing::FileSizeLimit limit(4);
        EXPECT_FALSE(up::replace_executable(exe, "a newer build").has_value());
    }
    EXPECT_EQ(read_file(exe), "new build");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UpdaterInstall, AKilledInstallLeavesNothingAfterTheNextStartOrInstall) {
    tevrasol::testing::TempDir dir;
    const auto exe = dir.path() / "tevrasol";
    tevrasol::testing::write_file(exe, "old build");
    const auto count = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };

    // The next start.
    const auto left = tevrasol::testing::leave_killed_temp(exe);
    tevrasol::testing::RecordingAppHandle app{dir.path() / "data"};
    shell::ServiceRegistry services;
    shell::AppConfig config;
    shell::PluginContext ctx{app, services, config, [](std::function<void()>) {},
                             [](std::chrono::milliseconds, std::function<void()>) {}, std::nullopt};
    up::Settings settings;
    settings.exe = exe;
    ASSERT_TRUE(up::plugin(settings)->init(ctx).has_value());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(count(), 1);

    // The next install.
    const auto again = tevrasol::testing::leave_killed_temp(exe);
    ASSERT_TRUE(up::replace_executable(exe, "new build").has_value());
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(read_file(exe), "new build");
    EXPECT_EQ(count(), 1);
}

TEST(UpdaterProgress, EventsHaveTheBridgeShape) {
    EXPECT_EQ(up::to_json({up::ProgressEvent::Started, 10, 0}).dump(),
              R"({"contentLength":10,"event":"Started"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Started, std::nullopt, 0}).dump(),
              R"({"contentLength":null,"event":"Started"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Progress, std::nullopt, 7}).dump(),
              R"({"chunkLength":7,"event":"Progress"})");
    EXPECT_EQ(up::to_json({up::ProgressEvent::Finished, std::nullopt, 0}).dump(), R"({"event":"Finished"})");
}
