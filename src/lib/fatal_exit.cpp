#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "src/lib/app.hpp"

namespace tevrasol::lib {

void install_fatal_exit() {
    std::set_terminate([] {
        std::string what = "unknown error";
        if (auto error = std::current_exception()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
        }
        // Locks may be held by whoever failed: write straight to the stream and end at once.
        std::fprintf(stderr, "fatal error: %s\n", what.c_str());
        std::fflush(nullptr);
        std::_Exit(kFatalExitCode);
    });
}

}  // namespace tevrasol::lib
