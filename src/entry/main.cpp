// The executable's entry.
#include "src/lib/app.hpp"
#include "src/lib/context.hpp"

namespace tevrasol {

// The arguments must be stored first, because run() builds the application from them.
int program_entry(int argc, char** argv) {
    lib::set_process_args(argc, argv);
    lib::run();
}

}  // namespace tevrasol

// run() ends the process itself, so program_entry never actually returns a value here.
int main(int argc, char** argv) { return tevrasol::program_entry(argc, argv); }
