#pragma once
// A fresh update-signing key pair for tests of the updater.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "shell/core/services/updater.hpp"

namespace tevrasol::testing {

struct UpdateKeyPair {
    shell::updater::PublicKey pub;
    std::array<std::uint8_t, 64> sec{};

    UpdateKeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pub.key.data(), sec.data());
        randombytes_buf(pub.key_id.data(), pub.key_id.size());
    }

    // A signature file for `data` whose trusted comment is `comment`.
    std::string sign(const std::string& data, const std::string& comment, bool prehashed = false) const {
        return shell::updater::sign(sec, pub.key_id, data, comment, prehashed);
    }
};

}  // namespace tevrasol::testing
