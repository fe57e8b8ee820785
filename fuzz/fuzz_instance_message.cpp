// The message a second start sends to the running instance, as the listener decodes it. A
// message that decodes is exactly the encoding of what it decodes to.
#include "fuzz/check.hpp"
#include "shell/core/platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto bytes = fuzz::bytes(data, size);
    auto message = shell::decode_instance_args(bytes);
    if (!message) return 0;
    FUZZ_CHECK(shell::encode_instance_args(*message) == bytes, "re-encoded message differs");
    return 0;
}
