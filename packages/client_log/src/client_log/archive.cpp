#include "client_log/archive.hpp"

#include <fcntl.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "client_log/file.hpp"
#include "fd.hpp"
#include "text_file.hpp"

namespace tessarin::client_log::archive {
namespace {
namespace fs = std::filesystem;

// An archive without entries is its end-of-central-directory record alone; libzip writes no
// file for it at all.
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

struct Entry {
  std::string name;
  std::string content;
};

struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Source = std::unique_ptr<zip_source_t, SourceDeleter>;
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;

// The whole file; nothing when it does not exist.
Result<std::optional<std::string>> read_if_present(const fs::path& path) {
  Result<std::string> text = text_file::read_bytes(path);
  if (text) return std::optional(std::move(*text));
  if (text.error().has_io(std::errc::no_such_file_or_directory))
    return std::optional<std::string>();
  return tl::unexpected(std::move(text.error()));
}

void append_lines(std::string& content, std::string_view text, std::string_view skip) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line == skip) continue;
    content += line;
    content += '\n';
  }
}

std::string_view without_trailing_whitespace(std::string_view text) {
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// One log and its rotations, oldest first; nothing when none of them exists and it is not
// our own log, which always starts with our start-up line.
Result<std::optional<std::string>> collect(const fs::path& log_dir, const std::string& name,
                                           OwnLog own) {
  std::optional<std::string> content;
  std::string_view skip;
  if (name == own.file_name) {
    content = std::string(own.startup_line);
    skip = without_trailing_whitespace(own.startup_line);
  }
  const fs::path log = log_dir / name;
  for (const fs::path& path : {file::rotated(log, 2), file::rotated(log, 1), log}) {
    const auto text = TRY(read_if_present(path));
    if (!text) continue;
    if (!content) content.emplace();
    append_lines(*content, *text, skip);
  }
  return content;
}

Error zip_failure(zip_error_t* error) {
  return Error(ErrorKind::Io,
               fmt::format("The log archive could not be built: {}.", zip_error_strerror(error)));
}

// The ZIP format's MS-DOS date and time; the moment is written in UTC, and one the field
// cannot hold as its earliest value, 1980-01-01 00:00:00.
std::pair<zip_uint16_t, zip_uint16_t> dos_time_and_date(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr || utc.tm_year < 80 || utc.tm_year > 207)
    return {0, (1 << 5) | 1};
  return {
      static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
      static_cast<zip_uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday)};
}

Result<void> add_entry(zip_t* archive, const Entry& entry,
                       std::pair<zip_uint16_t, zip_uint16_t> dos) {
  zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
  if (source == nullptr) return zip_failure(zip_get_error(archive));
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return zip_failure(zip_get_error(archive));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, at, dos.first, dos.second, 0) != 0)
    return zip_failure(zip_get_error(archive));
  return {};
}

// The archive's bytes, built in memory so that the target is written like any other file.
Result<std::string> zip_bytes(const std::vector<Entry>& entries,
                              std::chrono::system_clock::time_point now) {
  if (entries.empty()) return std::string(kEmptyArchive);
  zip_error_t error;
  zip_error_init(&error);
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return zip_failure(&error);
  // The archive takes one reference and drops it when closed; the bytes are read after.
  zip_source_keep(buffer.get());
  Archive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer.get());
    return zip_failure(&error);
  }
  const auto dos = dos_time_and_date(now);
  for (const Entry& entry : entries) TRY(add_entry(archive.get(), entry, dos));
  if (zip_close(archive.get()) != 0) return zip_failure(zip_get_error(archive.get()));
  archive.release();

  zip_stat_t stat;
  if (zip_source_open(buffer.get()) != 0) return zip_failure(zip_source_error(buffer.get()));
  zip_stat_init(&stat);
  std::string bytes;
  if (zip_source_stat(buffer.get(), &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    bytes.resize(stat.size);
    const zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), bytes.size());
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) bytes.clear();
  }
  zip_source_close(buffer.get());
  if (bytes.empty()) return Error(ErrorKind::Io, "The log archive could not be built.");
  return bytes;
}

}  // namespace

Result<std::vector<std::string>> write_export(const fs::path& log_dir,
                                              const std::vector<std::string>& exports, OwnLog own,
                                              const fs::path& target,
                                              std::chrono::system_clock::time_point now) {
  std::vector<Entry> entries;
  for (const std::string& name : exports)
    if (auto content = TRY(collect(log_dir, name, own)))
      entries.push_back(Entry{name, std::move(*content)});

  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return Error::last_os_error();
  if (exports.size() == 1) {
    if (!entries.empty()) TRY(write_all(out.get(), entries.front().content));
  } else {
    TRY(write_all(out.get(), TRY(zip_bytes(entries, now))));
  }

  std::vector<std::string> names;
  for (Entry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace tessarin::client_log::archive
