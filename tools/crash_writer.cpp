// Development driver for the crash-safety tests: one write of a shell file, in a process of
// its own that a test can kill.
//   crash_writer store FILE KEY SIZE   sets KEY to a text of SIZE letters in the settings
//                                      store FILE and saves it
//   crash_writer replace EXE SOURCE    replaces the executable EXE with the bytes of SOURCE
// Exit status 0 on success, 1 when the write failed (the error on standard error), 2 for bad
// usage.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "shell/core/services/settings_store.hpp"
#include "shell/core/services/updater.hpp"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    shell::Result<void> done;
    if (what == "store" && argc == 5) {
        shell::SettingsStore store(argv[2], nlohmann::json::object());
        store.set(argv[3], std::string(std::strtoull(argv[4], nullptr, 10), 'x'));
        done = store.save();
    } else if (what == "replace" && argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in), {}};
        done = shell::updater::replace_executable(argv[2], data);
    } else {
        std::cerr << "usage: crash_writer store FILE KEY SIZE | replace EXE SOURCE\n";
        return 2;
    }
    if (!done) {
        std::cerr << done.error() << '\n';
        return 1;
    }
    return 0;
}
