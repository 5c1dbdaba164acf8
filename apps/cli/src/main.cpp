/*
 * Passes the command-line arguments, without the program name, to the command runner.
 */
#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
  return tessarin::cli::commands::run(std::vector<std::string>(argv + 1, argv + argc));
}
