// Stands in for the application in the test of children that end with it: starts the process
// tree `tree` as a guarded child, with the first fifo as its argument, then as a detached one,
// with the second, and waits to be killed. Once the detached tree runs, the guarded one is known
// to the watchdog.
//   end_with_program_helper <tree> <guarded fifo> <detached fifo>

#include <unistd.h>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace vorin::platform;
  if (argc != 4) return 2;
  auto guarded =
      spawn_process(argv[1], {argv[2]}, {.pipe_output = false, .own_process_group = true});
  if (!guarded) return 3;
  auto detached = spawn_process(
      argv[1], {argv[3]}, {.pipe_output = false, .own_process_group = true, .detached = true});
  if (!detached) return 4;
  for (;;) pause();
}
