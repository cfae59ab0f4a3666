/*
 * Passes the arguments after the program name to run, with the standard streams, the executable's
 * path and whether standard error is a terminal; run's result becomes the exit status.
 */
#include "cli/cli_commands.h"
#include "meter_link/personality.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return Brellan::cli::run(args, std::cout, std::cerr, Brellan::running_executable_path(),
                             ::isatty(STDERR_FILENO) == 1);
}
