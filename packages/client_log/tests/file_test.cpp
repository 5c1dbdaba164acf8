#include "client_log/file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log::file {
namespace {
namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::write_file;

TEST(LogFileNames, RotatedAndLockNamesStayBesideTheLog) {
  EXPECT_EQ(rotated("/l/daemon.stderr.log", 2), "/l/daemon.stderr.2.log");
  EXPECT_EQ(rotated("/l/desktop.jsonl", 1), "/l/desktop.1.jsonl");
  EXPECT_EQ(rotated("/l/notes", 1), "/l/notes.1");
  EXPECT_EQ(lock_path("/l/desktop.jsonl"), "/l/desktop.lock");
  EXPECT_EQ(lock_path("/l/daemon.stderr.log"), "/l/daemon.stderr.lock");
  EXPECT_EQ(lock_path("/l/notes"), "/l/notes.lock");
}

class LogFileTest : public ::testing::Test {
 protected:
  fs::path log() const { return dir_.path() / "logs/desktop.jsonl"; }
  fs::path generation(unsigned n) const { return rotated(log(), n); }

  LogFile open_log() const {
    std::optional<LogFile> file = LogFile::open(log());
    EXPECT_TRUE(file);
    return std::move(*file);
  }

  test::TempDir dir_;
};

TEST_F(LogFileTest, OpenCreatesPrivateDirectoriesAndLockFile) {
  const fs::path nested = dir_.path() / "a/b/desktop.jsonl";
  ASSERT_TRUE(LogFile::open(nested));
  EXPECT_EQ(file_mode(dir_.path() / "a"), 0700u);
  EXPECT_EQ(file_mode(dir_.path() / "a/b"), 0700u);
  EXPECT_EQ(file_mode(dir_.path() / "a/b/desktop.lock"), 0600u);
  EXPECT_FALSE(fs::exists(nested));
}

TEST_F(LogFileTest, OpenFailsWhenTheDirectoryCannotExist) {
  write_file(dir_.path() / "logs", "a file where the directory belongs");
  EXPECT_FALSE(LogFile::open(log()));
}

TEST_F(LogFileTest, AppendsPrivateLines) {
  LogFile file = open_log();
  file.append("{\"n\":1}\n");
  file.append("{\"n\":2}\n");
  EXPECT_EQ(read_file(log()), "{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(file_mode(log()), 0600u);
}

struct RotationCase {
  std::optional<std::size_t> existing;  // size of the log before the append; nothing: missing
  std::size_t line;
  bool rotates;
};

TEST_F(LogFileTest, RotatesOnlyWhenANonEmptyLogWouldPassOneMebibyte) {
  const RotationCase cases[] = {
      {1'048'000, 600, true}, {1'047'976, 600, false},  // exactly 1 MiB afterwards
      {1'047'977, 600, true}, {0, 2 * 1'048'576, false}, {std::nullopt, 2 * 1'048'576, false},
  };
  for (const RotationCase& c : cases) {
    fs::remove_all(dir_.path() / "logs");
    LogFile file = open_log();
    if (c.existing) write_file(log(), std::string(*c.existing, 'o'), 0600);
    const std::string line = std::string(c.line - 1, 'n') + "\n";
    file.append(line);
    const std::string label = fmt::format("{} + {}", c.existing.value_or(0), c.line);
    if (c.rotates) {
      EXPECT_EQ(read_file(log()), line) << label;
      EXPECT_EQ(fs::file_size(generation(1)), *c.existing) << label;
    } else {
      EXPECT_EQ(fs::file_size(log()), c.existing.value_or(0) + c.line) << label;
      EXPECT_FALSE(fs::exists(generation(1))) << label;
    }
  }
}

TEST_F(LogFileTest, AnOversizedFirstLineRotatesOnTheNextAppend) {
  LogFile file = open_log();
  file.append(std::string(2 * 1'048'576, 'x') + "\n");
  file.append("next\n");
  EXPECT_EQ(read_file(log()), "next\n");
  EXPECT_EQ(fs::file_size(generation(1)), 2u * 1'048'576 + 1);
}

TEST_F(LogFileTest, RotationKeepsTwoGenerations) {
  LogFile file = open_log();
  write_file(log(), std::string(1'048'576, 'c'), 0600);
  write_file(generation(1), "one", 0600);
  write_file(generation(2), "two", 0600);
  file.append("new\n");
  EXPECT_EQ(read_file(log()), "new\n");
  EXPECT_EQ(fs::file_size(generation(1)), 1'048'576u);
  EXPECT_EQ(read_file(generation(2)), "one");
}

TEST_F(LogFileTest, AFailedAppendLosesOnlyThatLine) {
  LogFile file = open_log();
  fs::create_directory(log());  // a directory where the log belongs
  file.append("lost\n");
  fs::remove(log());
  file.append("kept\n");
  EXPECT_EQ(read_file(log()), "kept\n");
}

TEST_F(LogFileTest, OpenRotatedRotatesAFileThatHasReachedOneMebibyte) {
  const std::pair<std::size_t, bool> cases[] = {{1'048'576, true}, {1'048'575, false}};
  const fs::path path = dir_.path() / "daemon.stderr.log";
  for (const auto& [size, rotates] : cases) {
    fs::remove(path);
    fs::remove(rotated(path, 1));
    write_file(path, std::string(size, 'd'), 0600);
    Result<UniqueFd> fd = open_rotated(path);
    ASSERT_TRUE(fd) << fd.error().chain();
    ASSERT_TRUE(write_all(fd->get(), "x"));
    EXPECT_EQ(fs::file_size(path), rotates ? 1 : size + 1) << size;
    EXPECT_EQ(fs::exists(rotated(path, 1)), rotates) << size;
  }
}

TEST_F(LogFileTest, OpenRotatedCreatesAPrivateFileOrReportsWhyItCannot) {
  const fs::path path = dir_.path() / "daemon.stderr.log";
  ASSERT_TRUE(open_rotated(path));
  EXPECT_EQ(file_mode(path), 0600u);

  const Result<UniqueFd> missing_dir = open_rotated(dir_.path() / "none/daemon.stderr.log");
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().has_io(std::errc::no_such_file_or_directory));
}

// Each process opens the log itself and appends from two threads; every line must arrive
// whole exactly once, across a rotation.
TEST_F(LogFileTest, ConcurrentProcessesLoseAndTearNoLine) {
  constexpr int kWriters = 2;
  constexpr int kThreads = 2;
  constexpr int kLines = 400;
  const std::string padding(800, 'p');
  auto line_of = [&](int writer, int thread, int n) {
    return fmt::format("{} {} {} {}\n", writer, thread, n, padding);
  };

  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      std::optional<LogFile> file = LogFile::open(log());
      if (!file) ::_exit(1);
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&, thread] {
          for (int n = 0; n < kLines; ++n) file->append(line_of(writer, thread, n));
        });
      for (std::thread& t : threads) t.join();
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  ASSERT_TRUE(fs::exists(generation(1))) << "the writers should have rotated the log";
  std::map<std::string, int> seen;
  for (const fs::path& path : {generation(2), generation(1), log()}) {
    if (!fs::exists(path)) continue;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) ++seen[line + "\n"];
  }
  EXPECT_EQ(seen.size(), std::size_t{kWriters * kThreads * kLines});
  for (int writer = 0; writer < kWriters; ++writer)
    for (int thread = 0; thread < kThreads; ++thread)
      for (int n = 0; n < kLines; ++n)
        EXPECT_EQ(seen[line_of(writer, thread, n)], 1) << writer << " " << thread << " " << n;
}

}  // namespace
}  // namespace tessarin::client_log::file
