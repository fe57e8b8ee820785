// minisign signatures and public keys as the updater reads them (the whole file, or the file
// base64-encoded), then the check of a signature that reads against the built-in key over a
// fixed file (the seed corpus holds its real signature, made with tools/dev_update_sign).
#include "config/build_settings.hpp"
#include "fuzz/check.hpp"
#include "shell/core/services/updater.hpp"

namespace {

const shell::updater::PublicKey& built_in_key() {
    static const auto key = shell::updater::parse_public_key(tevrasol::build::update_pubkey);
    return key.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace shell::updater;
    const auto text = fuzz::bytes(data, size);
    if (auto key = parse_public_key(text); !key) FUZZ_CHECK(!key.error().empty(), "empty error text");
    auto sig = parse_signature(text);
    if (!sig) {
        FUZZ_CHECK(!sig.error().empty(), "empty error text");
        return 0;
    }
    auto ok = verify(built_in_key(), *sig, "tevrasol update\n", "1.2.3");
    FUZZ_CHECK(ok || !ok.error().empty(), "empty error text");
    return 0;
}
