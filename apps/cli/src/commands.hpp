#pragma once

#include <string>
#include <vector>

// The tool's command line: `tessarin --version`, `tessarin daemon`, `tessarin mcp`.
namespace tessarin::cli::commands {

// Runs the command that `arguments` (without the program name) name; gives the exit status.
[[nodiscard]] int run(const std::vector<std::string>& arguments);

}  // namespace tessarin::cli::commands
