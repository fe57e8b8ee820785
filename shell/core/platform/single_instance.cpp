/*
 * Encodes and decodes the message a second start sends to the running instance. The message is the
 * magic prefix, a little-endian argument count, each argument as length-prefixed bytes, then the
 * working folder the same way. Decoding checks the total size, the magic and the count limit
 * before allocating, and demands that the input end exactly after the folder.
 */
#include "shell/core/platform/single_instance.hpp"

namespace shell {
namespace {

constexpr std::string_view kMagic{"TVSI\x01", 5};
constexpr std::uint32_t kMaxArgs = 4096;

void put_u32(std::string& out, std::uint32_t v) {
    // Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    // The cast through unsigned char keeps a byte such as 0xff from sign-extending into the higher
    // bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool get_bytes(std::string_view& in, std::string& out) {
    std::uint32_t n = 0;
    // `in.size() < n` refuses a length that runs past the end of the input.
    if (!get_u32(in, n) || in.size() < n) return false;
    out.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

}  // namespace

std::string encode_instance_args(const InstanceArgs& message) {
    std::string out(kMagic);
    put_u32(out, static_cast<std::uint32_t>(message.args.size()));
    for (const auto& a : message.args) {
        put_u32(out, static_cast<std::uint32_t>(a.size()));
        out += a;
    }
    put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
    out += message.cwd;
    return out;
}

std::optional<InstanceArgs> decode_instance_args(std::string_view in) {
    if (in.size() > kMaxInstanceMessage || !in.starts_with(kMagic)) return std::nullopt;
    in.remove_prefix(kMagic.size());
    std::uint32_t count = 0;
    // The count is capped before resize, so a forged count cannot force a huge allocation.
    if (!get_u32(in, count) || count > kMaxArgs) return std::nullopt;
    InstanceArgs out;
    out.args.resize(count);
    for (auto& a : out.args) {
        if (!get_bytes(in, a)) return std::nullopt;
    }
    // Leftover bytes after the folder make the whole message invalid.
    if (!get_bytes(in, out.cwd) || !in.empty()) return std::nullopt;
    return out;
}

}  // namespace shell
