/*
 * Tests `archive::write_export` against a temporary log directory. The libzip helper `unzip` reads
 * the produced archive back into entry names in order, contents, modification times and whether
 * every entry was deflated. The cases cover rotated files joined oldest first, our own log written
 * from its start-up text when its files are gone, an empty archive, entry times, the single-log
 * case written as plain lines instead of a ZIP, and failure on a log that cannot be read.
 */
#include <zip.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "client_log/archive.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log {
namespace {
namespace fs = std::filesystem;
using archive::OwnLog;

// The order in which the logs are asked for. The first test expects present logs in this order in
// both the returned names and the archive.
const std::vector<std::string> kExports = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl",
                                           "cli.jsonl", "daemon.stderr.log"};
constexpr std::string_view kStartup = "{\"msg\":\"Session started.\"}\n";

struct Unzipped {
  std::vector<std::string> names;  // in archive order
  std::map<std::string, std::string> contents;
  std::map<std::string, std::time_t> times;
  bool deflated = true;
};

Unzipped unzip(const fs::path& path) {
  int error = 0;
  // `ZIP_CHECKCONS` makes libzip check the archive's consistency on open. A failure throws with
  // libzip's error code.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) throw std::runtime_error("not a ZIP archive: " + std::to_string(error));
  Unzipped result;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The buffer is sized from the entry's stated uncompressed size, then filled by `zip_fread`.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    result.names.push_back(stat.name);
    result.contents[stat.name] = content;
    result.times[stat.name] = stat.mtime;
    // This stays true only if every entry was deflated, and it is also true for an archive with no
    // entries.
    result.deflated = result.deflated && stat.comp_method == ZIP_CM_DEFLATE;
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return result;
}

class LogExport : public testing::Test {
 protected:
  Result<std::vector<std::string>> run(
      const std::vector<std::string>& exports,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
    // Our own log is "desktop.jsonl", and `kStartup` is its start-up text.
    return archive::write_export(dir_.path(), exports, OwnLog{"desktop.jsonl", kStartup}, target(),
                                 now);
  }
  fs::path target() const { return dir_.path() / "export.zip"; }

  test::TempDir dir_;
};

TEST_F(LogExport, ArchivesEachPresentLogWithItsRotationsOldestFirst) {
  // "desktop.2.jsonl" is the older rotation and its blank line should vanish. "desktop.1.jsonl" is
  // missing, which must not stop the collection.
  test::write_file(dir_.path() / "desktop.2.jsonl", "d2\n\n");
  test::write_file(dir_.path() / "desktop.jsonl", std::string(kStartup) + "d0\nlast without lf");
  test::write_file(dir_.path() / "daemon.stderr.1.log", "e1\n");
  test::write_file(dir_.path() / "daemon.stderr.log", "e0\n");
  // With umask 022, the archive is expected to be created with mode 0644.
  test::UmaskGuard umask(022);

  auto names = run(kExports);

  ASSERT_TRUE(names.has_value()) << names.error().chain();
  // The daemon, mcp and cli logs have no files and are left out of the names.
  EXPECT_EQ(*names, (std::vector<std::string>{"desktop.jsonl", "daemon.stderr.log"}));
  EXPECT_EQ(test::file_mode(target()), 0644u);
  const Unzipped zip = unzip(target());
  EXPECT_EQ(zip.names, *names);
  EXPECT_TRUE(zip.deflated);
  // Our start-up line heads our own log once; empty lines go; a last line gets its feed.
  EXPECT_EQ(zip.contents.at("desktop.jsonl"), std::string(kStartup) + "d2\nd0\nlast without lf\n");
  EXPECT_EQ(zip.contents.at("daemon.stderr.log"), "e1\ne0\n");
}

TEST_F(LogExport, OurOwnLogIsThereEvenWhenItsFilesAreGone) {
  // With no log files at all, our own log is still archived from the start-up text alone.
  auto names = run(kExports);
  ASSERT_TRUE(names.has_value()) << names.error().chain();
  EXPECT_EQ(*names, std::vector<std::string>{"desktop.jsonl"});
  EXPECT_EQ(unzip(target()).contents.at("desktop.jsonl"), kStartup);
}

TEST_F(LogExport, AnArchiveWithNoLogIsStillAValidArchive) {
  // Our own log is not among the requested logs here, so nothing is archived.
  auto names = run({"daemon.jsonl", "mcp.jsonl"});
  ASSERT_TRUE(names.has_value()) << names.error().chain();
  EXPECT_TRUE(names->empty());
  EXPECT_TRUE(unzip(target()).names.empty());
}

TEST_F(LogExport, EntryTimesAreTheExportTimeInUtc) {
  // libzip reads the archive's time field as local time; read it as UTC.
  test::EnvGuard tz("TZ", "UTC");
  ::tzset();
  // `timegm` reads the fields as UTC, giving the exact instant whatever the local zone.
  const auto at = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return std::chrono::system_clock::from_time_t(::timegm(&utc));
  };
  const std::pair<std::chrono::system_clock::time_point, std::time_t> cases[] = {
      // The field counts seconds in twos.
      {at(2024, 3, 5, 14, 7, 9), std::chrono::system_clock::to_time_t(at(2024, 3, 5, 14, 7, 8))},
      {at(1975, 6, 1, 12, 0, 0), std::chrono::system_clock::to_time_t(at(1980, 1, 1, 0, 0, 0))},
  };
  for (const auto& [now, expected] : cases) {
    // Each run overwrites the same target.
    ASSERT_TRUE(run({"desktop.jsonl", "cli.jsonl"}, now).has_value());
    EXPECT_EQ(unzip(target()).times.at("desktop.jsonl"), expected);
  }
}

TEST_F(LogExport, OneConfiguredLogIsWrittenAsPlainLines) {
  test::write_file(dir_.path() / "desktop.1.jsonl", "older\n");
  // The target starts longer than the export, so the check below also proves the old tail is cut
  // off.
  test::write_file(target(), "previous content that is longer than the export");

  auto names = run({"desktop.jsonl"});

  ASSERT_TRUE(names.has_value()) << names.error().chain();
  EXPECT_EQ(*names, std::vector<std::string>{"desktop.jsonl"});
  // With one requested log, the target holds only its lines: the start-up text, then the rotated
  // "older" line.
  EXPECT_EQ(test::read_file(target()), std::string(kStartup) + "older\n");
}

TEST_F(LogExport, AnUnreadableLogEndsTheExport) {
  // A directory where a log should be cannot be read; a missing log is only left out.
  fs::create_directories(dir_.path() / "mcp.1.jsonl");
  auto names = run(kExports);
  ASSERT_FALSE(names.has_value());
  EXPECT_TRUE(names.error().has_io(std::errc::is_a_directory)) << names.error().chain();
}

}  // namespace
}  // namespace tessarin::client_log
