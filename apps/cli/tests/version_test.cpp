/*
 * Runs the built CLI binary as a child process and checks its exit code and output. --version must
 * print the build's version after the word tessarin, and any other argument list must fail with a
 * usage message.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "cli_processes.hpp"
#include "semver.hpp"
#include "update.hpp"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
using runtime::process::Command;

// Any error from running the binary under its five-second limit is thrown as a runtime_error
// carrying the error chain.
runtime::process::Output run_cli(std::vector<std::string> arguments) {
  Command command(test::cli_binary());
  command.arguments = std::move(arguments);
  Result<runtime::process::Output> output = runtime::process::run_captured(command, 5s);
  if (!output) throw std::runtime_error(output.error().chain());
  return std::move(*output);
}

TEST(CliVersion, PrintsTheApplicationsVersionAsItsLastWord) {
  const runtime::process::Output output = run_cli({"--version"});
  EXPECT_TRUE(output.status.success());
  // Reads the output with the updater's own parser, and the version must equal the one built in.
  const Result<semver::Version> version = update::parse_cli_version(output.standard_output);
  ASSERT_TRUE(version) << version.error().chain();
  EXPECT_EQ(*version, *semver::Version::parse(build_settings::kVersion));
  EXPECT_EQ(output.standard_output, std::string("tessarin ") + build_settings::kVersion + "\n");
}

TEST(CliVersion, AnythingButOneKnownCommandIsAUsageError) {
  // The cases are no arguments, a bare word without dashes, the flag with an extra argument, and a
  // misspelled command. Each must exit with 2 and print nothing on standard output.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"version"}, {"--version", "daemon"}, {"deamon"}};
  for (const auto& arguments : cases) {
    const runtime::process::Output output = run_cli(arguments);
    EXPECT_EQ(output.status.code(), 2) << testing::PrintToString(arguments);
    EXPECT_NE(output.standard_error.find("Usage: tessarin <command>"), std::string::npos);
    EXPECT_EQ(output.standard_output, "");
  }
}

}  // namespace
}  // namespace tessarin
