#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "diagnostics/capture.hpp"
#include "json.hpp"
#include "logs/export.hpp"
#include "support/client_log_child.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where `prefix` starts the first recorded call that has it; the end when none does.
std::ptrdiff_t call_index(const std::vector<std::string>& calls, std::string_view prefix) {
  return std::ranges::find_if(calls,
                              [&](const std::string& call) { return call.starts_with(prefix); }) -
         calls.begin();
}

class LogExport : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.start({})); }

  ExportContext context() {
    return ExportContext{fake_, dialog_open_, [this]() -> Result<void> {
                           TRY(show_answer_);
                           flag_while_showing_ = dialog_open_.load();
                           // The window refuses calls off the main thread.
                           return fake_.main_window()->show();
                         }};
  }

  test::FakeShell fake_;
  std::atomic<bool> dialog_open_{false};
  Result<void> show_answer_;
  bool flag_while_showing_ = false;
};

TEST_F(LogExport, ACancelledDialogAnswersNullWithTheDashboardShownMeanwhile) {
  fake_.save_answer = std::nullopt;
  const Result<json::Value> exported = export_logs(context());
  ASSERT_TRUE(exported) << exported.error().chain();
  EXPECT_TRUE(exported->is_null());

  EXPECT_TRUE(flag_while_showing_);
  EXPECT_FALSE(dialog_open_);
  const std::vector<std::string> calls = fake_.calls();
  EXPECT_LT(call_index(calls, "window main show"), call_index(calls, "save_file "));
  EXPECT_LT(call_index(calls, "save_file "), static_cast<std::ptrdiff_t>(calls.size()));
}

TEST_F(LogExport, ALocationThatIsNoLocalPathFails) {
  fake_.save_answer = fs::path("sftp://host/logs.zip");
  const Result<json::Value> exported = export_logs(context());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().chain(), "URL is not a valid path");
  EXPECT_FALSE(dialog_open_);
}

TEST_F(LogExport, AFailedShowRequestFailsBeforeAnyDialog) {
  show_answer_ = Error::other("The window main does not exist.");
  const Result<json::Value> exported = export_logs(context());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().chain(), "The window main does not exist.");
  EXPECT_FALSE(dialog_open_);
  const std::vector<std::string> calls = fake_.calls();
  EXPECT_EQ(call_index(calls, "save_file "), static_cast<std::ptrdiff_t>(calls.size()));
}

TEST(LogExportChosen, WritesTheArchiveWhereTheUserChoseAndAnswersItsPath) {
  const test::TempDir dir;
  const fs::path archive = dir.path() / "chosen.zip";
  test::write_file(dir.path() / "logs/daemon.jsonl", "{\"msg\":\"daemon\"}\n");
  const bool clean = test::run_with_client_log(dir.path() / "logs", [&] {
    test::FakeShell fake;
    std::atomic<bool> dialog_open{false};
    if (!fake.start({})) return;
    fake.save_answer = archive;
    const Result<json::Value> exported =
        export_logs({fake, dialog_open, [] { return Result<void>(); }});
    test::write_file(dir.path() / "answer",
                     exported ? json::to_compact(*exported) : exported.error().chain());
    const std::vector<std::string> calls = fake.calls();
    test::write_file(dir.path() / "dialog", calls[call_index(calls, "save_file ")]);
  });
  ASSERT_TRUE(clean);
  EXPECT_EQ(test::read_file(dir.path() / "answer"),
            json::to_compact(json::Value(archive.string())));
  EXPECT_TRUE(std::regex_match(
      test::read_file(dir.path() / "dialog"),
      std::regex(R"(save_file tessarin-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.zip)")));
  EXPECT_TRUE(test::read_file(archive).starts_with("PK"));
}

}  // namespace
}  // namespace tessarin::desktop::logs
