#include "src/lib/command.hpp"

namespace tevrasol::lib {

std::vector<CommandSpec> tray_commands() { return {}; }

}  // namespace tevrasol::lib
