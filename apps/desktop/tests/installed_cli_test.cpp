/*
 * Tests that the application's copy of the tessarin tool replaces the installed tool at the
 * recorded path only when that tool's `--version` answer is below the application's version, is a
 * pre-release of it, cannot be read, or is absent. Each fake tool is a shell script that logs its
 * name to $HOME/runs, so a test can check both which copy ended up installed and which copies ran,
 * in order. The fixture writes the shipped copy with `ship`, the installed copy with `install`,
 * and the recorded path with `record`. The startup-task tests check that a missing record means
 * nothing is probed and a failed refresh yields one warning, and that both still reach the daemon
 * callback.
 */
#include "update/installed_cli.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/capture.hpp"
#include "lib.hpp"
#include "paths/installation_record.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;

// A fake tool that notes each run in $HOME/runs, then answers `--version` with `answer`.
std::string tool(std::string_view name, std::string_view answer) {
  // The script appends its name before it prints, so after tool("installed", "tessarin 1.3.9")
  // runs once, runs() reads "installed\n" and the order of lines gives the order of runs.
  return fmt::format("echo {} >> \"$HOME/runs\"\necho '{}'\n", name, answer);
}

// A HOME with the tool's copy in the application's resources and, where a case wants it,
// an installed tool at the recorded path.
class InstalledCli : public testing::Test {
 protected:
  // Keeps the shipped bytes in shipped_ so a case can decide "replaced" by comparing the installed
  // file byte for byte.
  void ship(std::string_view version) {
    test::write_fake_executable(resources() / "tessarin",
                                tool("shipped", fmt::format("tessarin {}", version)));
    shipped_ = test::read_file(resources() / "tessarin");
  }
  // Gives the tool's bytes.
  std::string install(std::string_view answer) {
    test::write_fake_executable(installed(), tool("installed", answer));
    return test::read_file(installed());
  }
  // An ASSERT in a helper returns only from the helper, so a failed record still lets the caller
  // go on.
  void record() const { ASSERT_TRUE(paths::record_cli_path(installed())); }

  [[nodiscard]] fs::path resources() const { return home_.path() / "app/resources"; }
  [[nodiscard]] fs::path installed() const { return home_.path() / ".local/bin/tessarin"; }
  [[nodiscard]] std::string runs() const {
    // An absent log means no tool ran, so "probed nothing" is a compare with the empty string.
    return fs::exists(home_.path() / "runs") ? test::read_file(home_.path() / "runs") : "";
  }
  [[nodiscard]] std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    // Joins each captured message with its error stack; .at throws if a captured event has no
    // error stack.
    for (const diagnostics::Captured& event : capture_.events())
      lines.push_back(event.record.message + " | " +
                      event.record.fields.at("error").at("stack").get<std::string>());
    return lines;
  }

  const test::TempHome home_;
  // Lives for the whole test, so warnings from every case of a loop add up and are checked once at
  // the end.
  const diagnostics::Capture capture_{"tessarin_desktop_lib=warn"};
  std::string shipped_;
};

TEST_F(InstalledCli, ReplacesAnInstalledToolBelowTheApplicationsVersionOrWithoutOne) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> answer;  // none: nothing at the recorded path
    bool replaced;
    std::string_view runs;  // in order
  };
  // A replacement checks the staged copy, then probes the installed tool again under the
  // install lock.
  constexpr std::string_view kReplacing = "installed\nshipped\ninstalled\n";
  // 1.10.0 counts as newer because semver compares parts as numbers, and 1.4.0-rc.1 sorts below
  // 1.4.0 by pre-release precedence; both of these are replaced only when below the application's
  // version.
  const Case cases[] = {
      {"older", "tessarin 1.3.9", true, kReplacing},
      {"equal", "tessarin 1.4.0", false, "installed\n"},
      {"pre-release of it", "tessarin 1.4.0-rc.1", true, kReplacing},
      {"newer", "tessarin 1.10.0", false, "installed\n"},
      {"unreadable", "tessarin one-point-four", true, kReplacing},
      {"missing", std::nullopt, true, "shipped\n"},
  };
  const semver::Version app = *semver::Version::parse("1.4.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a runs log, installed tool or record, but keeps the same capture.
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    ship("1.4.0");
    if (c.answer) (void)install(*c.answer);
    // Recorded even in the "missing" case, so the path exists in the record while no file is
    // there.
    record();

    update::refresh_installed_cli(resources(), app);

    // An absent file reads as "", which never equals shipped_, so "missing" passes only if the
    // shipped copy was written there.
    const std::string now = fs::exists(installed()) ? test::read_file(installed()) : "";
    EXPECT_EQ(now == shipped_, c.replaced);
    EXPECT_EQ(runs(), c.runs);
  }
  // Not even the unreadable version answer may produce a warning.
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(InstalledCli, WithoutARecordedPathTheStartupTaskProbesNothingAndStillReachesTheDaemon) {
  // Shipping the application's own version, with a far older installed tool, would invite a
  // replacement if a path were recorded.
  ship(lib::app_version().to_string());
  const std::string old = install("tessarin 0.0.1");
  int ensured = 0;

  lib::startup_task(resources(), [&ensured] { ++ensured; });

  EXPECT_EQ(runs(), "");
  EXPECT_EQ(test::read_file(installed()), old);
  EXPECT_EQ(ensured, 1);
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// No ship() here, so the resources hold no bundled copy and the refresh must fail.
TEST_F(InstalledCli, AFailedReplacementIsOneWarningAndTheStartupTaskStillReachesTheDaemon) {
  const std::string old = install("tessarin 0.0.1");
  record();
  int ensured = 0;

  lib::startup_task(resources(), [&ensured] { ++ensured; });

  EXPECT_EQ(test::read_file(installed()), old);
  EXPECT_EQ(ensured, 1);
  // The error stack carries the full cause chain, down to the OS error.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Could not refresh the installed CLI. | IoError: The bundled tessarin "
                            "CLI could not be located.\nCaused by: No such file or directory (os "
                            "error 2)"}));
}

}  // namespace
}  // namespace tessarin::desktop
