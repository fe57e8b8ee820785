/*
 * Checks the IPC frame layout: an 8-byte header holding the opcode and then the payload length,
 * each a little-endian 32-bit number, followed by the payload bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/discord/ipc_client.hpp"

using namespace tevrasol::discord;

TEST(IpcFraming, LittleEndianHeader) {
    const std::string frame = encode_frame(Opcode::frame, R"({"a":1})");
    EXPECT_EQ(frame.substr(0, 8), std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8));
    EXPECT_EQ(frame.substr(8), R"({"a":1})");
    // Length bytes 00 01 02 00 read least significant first give 0x020100.
    const auto [op, len] = decode_header(std::string("\x03\x00\x00\x00\x00\x01\x02\x00", 8));
    EXPECT_EQ(op, 3u);
    EXPECT_EQ(len, 0x020100u);
}
