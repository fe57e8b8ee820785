/*
 * Tests update signatures made with a test key pair. Plain and prehashed signatures both verify,
 * and so does the whole signature text after base64 encoding. verify refuses changed data, another
 * key (even one carrying the same key id), a trusted comment naming another version, and a trusted
 * comment edited after signing.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "config/build_settings.hpp"
#include "shell/core/services/updater_signature.hpp"
#include "tests/support/update_keys.hpp"

namespace up = shell::updater;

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
    // Both signing modes must parse and verify, and parse_signature reports which mode it read.
    for (bool prehashed : {false, true}) {
        auto text = k.sign(data, "timestamp:1 version:0.3.0 file:tevrasol", prehashed);
        auto sig = parsed(text);
        EXPECT_EQ(sig.prehashed, prehashed);
        // Round-trips the public key through its text encoding before verifying.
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
    // A prehashed signature whose trusted comment is "version:0.3.0".
    auto sig = parsed(k.sign(data, "version:0.3.0", true));

    EXPECT_FALSE(up::verify(k.pub, sig, "new executable bytez", "0.3.0").has_value());  // tampered file
    EXPECT_FALSE(up::verify(other.pub, sig, data, "0.3.0").has_value());                // another key id
    up::PublicKey same_id = other.pub;
    // Same key id, different key bytes: an id match alone must not be enough.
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
    // The key built into the program parses.
    EXPECT_TRUE(up::parse_public_key(tevrasol::build::update_pubkey).has_value());
}
