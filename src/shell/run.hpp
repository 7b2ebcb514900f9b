#pragma once

namespace vorin {

// The program: assembles the window shell with its plug-ins, the setup step and the
// dispatcher, builds the application context on the start-up thread, and runs the window until
// it closes. `--automation` lets WebKitWebDriver drive the window. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vorin
