#include "commands/updater.hpp"

namespace vorin {

bool dispatch_update_command(AppHandle&, CommandMessage&) { return false; }

}  // namespace vorin
