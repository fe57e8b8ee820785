/*
 * Reads and writes minisign public keys and signatures, and checks a downloaded file against them
 * with libsodium. parse_public_key and parse_signature turn text, plain or base64-encoded as a
 * whole, into fixed-size fields by way of base64_decode and lines_of. verify then checks the
 * Ed25519 signature over the data, or over its BLAKE2b-512 hash for prehashed signatures, then the
 * global signature that binds the trusted comment, then the version token in that comment. sign
 * and encode_public_key build the same formats the other way round, so their output parses back
 * with the two parse functions.
 */
#include "shell/core/services/updater_signature.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace shell::updater {
namespace {

Result<std::string> base64_decode(std::string_view text) {
    // Decoded base64 is never longer than its text, so a buffer of the text's size is enough; it
    // is cut to the real length afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Spaces, CR and LF are skipped. Decoding must also consume the whole text (end reaching its
    // end), so trailing characters that are not base64 make the input invalid rather than being
    // silently dropped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return unexpected(std::string("invalid base64"));
    }
    out.resize(len);
    return out;
}

std::string base64_encode(const void* data, std::size_t size) {
    // ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the string is
    // trimmed back to the text before it.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Splits on LF, drops one CR at each line's end, and removes trailing empty lines. For example
// "a\r\nb\n" gives ["a", "b"], and an empty text gives no lines at all, so a final newline never
// adds a line to the counts the parsers check.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Unkeyed BLAKE2b with a 64-byte output (BLAKE2b-512): the digest that prehashed ("ED") signatures
// sign in place of the data. Its callers run sodium_init first.
std::array<std::uint8_t, 64> blake2b(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, hash.size());
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_generichash_final(&st, hash.data(), hash.size());
    return hash;
}

// The token must stand alone, bounded by the comment's ends or by spaces or tabs. With version
// "1.2.3", "file:x version:1.2.3" matches, but "version:1.2.30" does not, because the next
// character is '0'; the search then resumes after that occurrence.
bool names_version(std::string_view comment, std::string_view version) {
    const std::string token = "version:" + std::string(version);
    std::size_t pos = 0;
    while ((pos = comment.find(token, pos)) != std::string_view::npos) {
        bool start_ok = pos == 0 || comment[pos - 1] == ' ' || comment[pos - 1] == '\t';
        std::size_t end = pos + token.size();
        bool end_ok = end == comment.size() || comment[end] == ' ' || comment[end] == '\t';
        if (start_ok && end_ok) return true;
        pos = end;
    }
    return false;
}

}  // namespace

// Tries the whole input as a base64-encoded key file first. Only when that decodes and holds the
// untrusted-comment marker must it be exactly two lines, with the key line second; otherwise the
// input itself is taken as the key line.
Result<PublicKey> parse_public_key(std::string_view encoded) {
    std::string line(encoded);
    if (auto file = base64_decode(encoded); file && file->find("untrusted comment:") != std::string::npos) {
        auto lines = lines_of(*file);
        if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
            return unexpected(std::string("invalid public key file"));
        }
        line = lines[1];
    }
    auto raw = base64_decode(line);
    // The key line decodes to 42 bytes: the algorithm "Ed" (2), the key id (8) and the Ed25519
    // public key (32).
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return unexpected(std::string("invalid public key"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    std::string file(text);
    // A text that does not begin with the untrusted comment is taken to be the whole file
    // base64-encoded, and is decoded before the lines are checked.
    if (!text.starts_with("untrusted comment:")) {
        auto decoded = base64_decode(text);
        if (!decoded) return unexpected(std::string("invalid signature: not a signature file"));
        file = std::move(*decoded);
    }
    auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
        return unexpected(std::string("invalid signature: not a signature file"));
    }
    auto raw = base64_decode(lines[1]);
    // The signature line decodes to 74 bytes: the algorithm (2), the key id (8) and the signature
    // (64). "ED" marks a signature over the BLAKE2b hash and "Ed" one over the raw data.
    if (!raw || raw->size() != 74) return unexpected(std::string("invalid signature"));
    Signature sig;
    if (raw->substr(0, 2) == "ED") sig.prehashed = true;
    else if (raw->substr(0, 2) != "Ed") return unexpected(std::string("invalid signature: unknown algorithm"));
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // The trusted comment is kept without its prefix, exactly as it was signed, because verify
    // rebuilds the globally signed bytes from it.
    sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return unexpected(std::string("invalid signature: bad global signature"));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}


// The order matters. The key ids must match before any cryptography runs; the data signature is
// checked before the global one; and only a comment proven by the global signature is searched for
// the version. Each step has its own error text, and the first failure is returned.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data, std::string_view expected_version) {
    if (sodium_init() < 0) return unexpected(std::string("cannot initialise libsodium"));
    if (key.key_id != sig.key_id) return unexpected(std::string("the signature was made with another key"));
    int ok;
    if (sig.prehashed) {
        auto hash = blake2b(data);
        ok = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (ok != 0) return unexpected(std::string("signature verification failed"));
    // The global signature covers the 64 signature bytes followed by the trusted comment. Checking
    // it ties the comment to this signature, so a comment taken from another signature file does
    // not verify.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return unexpected(std::string("trusted comment verification failed"));
    }
    if (!names_version(sig.trusted_comment, expected_version)) {
        return unexpected("the signature was not made for version " + std::string(expected_version));
    }
    return {};
}

// Writes the same 74-byte layout that parse_signature reads. It returns an empty string when
// libsodium cannot be initialised. The result is four lines with a trailing newline, which
// lines_of drops when the file is parsed back.
std::string sign(const std::array<std::uint8_t, 64>& secret, const std::array<std::uint8_t, 8>& key_id,
                 std::string_view data, std::string_view trusted_comment, bool prehashed) {
    if (sodium_init() < 0) return {};
    std::array<std::uint8_t, 74> raw{};
    raw[0] = 'E';
    raw[1] = prehashed ? 'D' : 'd';
    std::memcpy(raw.data() + 2, key_id.data(), 8);
    if (prehashed) {
        auto hash = blake2b(data);
        crypto_sign_detached(raw.data() + 10, nullptr, hash.data(), hash.size(), secret.data());
    } else {
        crypto_sign_detached(raw.data() + 10, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             secret.data());
    }
    // The global signature is made over the fresh signature bytes plus the comment, mirroring the
    // check in verify.
    std::string global(reinterpret_cast<const char*>(raw.data() + 10), 64);
    global += trusted_comment;
    std::array<std::uint8_t, 64> gsig{};
    crypto_sign_detached(gsig.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         secret.data());
    return "untrusted comment: signature from tevrasol update key\n" + base64_encode(raw.data(), raw.size()) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(gsig.data(), gsig.size()) + "\n";
}

// Encodes twice: the 42-byte key becomes the key line, and the whole two-line file is then
// base64-encoded again, which is the form parse_public_key's first branch undoes.
std::string encode_public_key(const PublicKey& key) {
    std::array<std::uint8_t, 42> raw{};
    raw[0] = 'E';
    raw[1] = 'd';
    std::memcpy(raw.data() + 2, key.key_id.data(), 8);
    std::memcpy(raw.data() + 10, key.key.data(), 32);
    std::string file = "untrusted comment: tevrasol update public key\n" + base64_encode(raw.data(), raw.size()) + "\n";
    return base64_encode(file.data(), file.size());
}

}  // namespace shell::updater
