/*
 * Passes the command line to vorin::run; main returns 0 if run comes back.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { vorin::run(argc, argv); }
