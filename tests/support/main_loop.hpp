#pragma once
// Waiting on the default GLib main loop in tests of the GTK shell.
#include <glib.h>

namespace tevrasol::testing {

// Runs the main loop until `done` holds, for at most about five seconds; answers `done()`.
template <class F>
bool spin_until(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return done();
}

}  // namespace tevrasol::testing
