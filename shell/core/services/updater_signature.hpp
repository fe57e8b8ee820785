#pragma once
// Minisign signatures of downloaded executables, checked against the built-in public key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
// `encoded` is the public-key file base64-encoded as a whole (untrusted comment line and key
// line), or the bare key line.
Result<PublicKey> parse_public_key(std::string_view encoded);

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};
// `text` is a signature file (four lines), or the same base64-encoded as a whole.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of `data` and its trusted comment; the comment must carry the token
// "version:<expected_version>".
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data,
                    std::string_view expected_version);

// Signs `data` (development update host and tests). `secret` is libsodium's 64-byte key.
std::string sign(const std::array<std::uint8_t, 64>& secret, const std::array<std::uint8_t, 8>& key_id,
                 std::string_view data, std::string_view trusted_comment, bool prehashed);
std::string encode_public_key(const PublicKey& key);  // base64 of a whole public-key file

}  // namespace shell::updater
