#include "commands/download.hpp"

namespace vorin {

bool dispatch_download_command(AppHandle&, CommandMessage&) { return false; }

}  // namespace vorin
