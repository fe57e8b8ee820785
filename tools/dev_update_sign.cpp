// Development update host helper: makes a test key pair and signs update files with it.
//   dev_update_sign keygen <folder>                 writes test-key.sec and test-key.pub
//   dev_update_sign sign <test-key.sec> <file> <version>   prints the signature file
// The secret key file holds the 8-byte key id and libsodium's 64-byte secret key, in hex.
#include <sodium.h>

#include <array>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "shell/core/services/updater.hpp"

namespace {
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
std::string hex(const unsigned char* p, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), p, n);
    out.pop_back();
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "keygen" && argc == 3) {
        shell::updater::PublicKey pub;
        std::array<std::uint8_t, 64> sec{};
        crypto_sign_keypair(pub.key.data(), sec.data());
        randombytes_buf(pub.key_id.data(), pub.key_id.size());
        std::string dir = argv[2];
        std::ofstream(dir + "/test-key.sec") << hex(pub.key_id.data(), 8) << hex(sec.data(), 64) << "\n";
        std::ofstream(dir + "/test-key.pub") << shell::updater::encode_public_key(pub) << "\n";
        return 0;
    }
    if (cmd == "sign" && argc == 5) {
        std::string text = read_file(argv[2]);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::array<std::uint8_t, 72> raw{};
        std::size_t len = 0;
        if (sodium_hex2bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 || len != 72) {
            std::cerr << "invalid secret key file\n";
            return 1;
        }
        std::array<std::uint8_t, 8> id{};
        std::array<std::uint8_t, 64> sec{};
        std::copy(raw.begin(), raw.begin() + 8, id.begin());
        std::copy(raw.begin() + 8, raw.end(), sec.begin());
        std::string data = read_file(argv[3]);
        std::string version = argv[4];
        std::cout << shell::updater::sign(sec, id, data, "version:" + version + " file:" + std::filesystem::path(argv[3]).filename().string(), true);
        return 0;
    }
    std::cerr << "usage: dev_update_sign keygen <folder> | sign <test-key.sec> <file> <version>\n";
    return 2;
}
