/*
 * Stages a copy of the command-line tool beside its destination and moves it over the destination
 * only when the installed tool is older than the expected version or cannot be probed. Bytes go
 * from read_shipped through stage_binary, which creates a hidden file with O_EXCL, writes it,
 * flushes it and makes it executable, then to health_check, which runs the copy with --version.
 * stage_and_swap then takes the installation lock, probes the installed tool, and either deletes
 * the staged copy (Kept) or moves it into place (Replaced). StagedBinary's destructor unlinks the
 * copy on every early return, so a TRY failing anywhere after staging leaves no file behind.
 */
#include "update.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "fd.hpp"
#include "installation.hpp"
#include "paths.hpp"
#include "paths/installation_record.hpp"
#include "runtime/process.hpp"
#include "text.hpp"
#include "text_file.hpp"

namespace tessarin::update {
namespace fs = std::filesystem;
namespace process = runtime::process;
namespace {

// Owner-only while the bytes are still being written; the copy gets kExecutableMode only after
// they are flushed.
constexpr mode_t kStagedCreationMode = 0600;
constexpr mode_t kExecutableMode = 0755;
// Six characters drawn from 62, so two staged names collide only if all six draws agree.
constexpr std::size_t kStagedNameRandomLength = 6;
// Names collide only by chance; a few fresh draws settle it.
constexpr int kStagedNameAttempts = 16;

// The last piece of `text` between Unicode white space; empty when there is none.
std::string_view last_word(std::string_view text) {
  // Each white-space character moves word_start past itself, and every other character stretches
  // `last` from word_start to its end, so trailing white space keeps the previous word. Example
  // "tool 1.2.3\n": `last` becomes "tool", the space sets word_start to 5, the digits and dots
  // give "1.2.3", and the newline leaves it as it is.
  std::size_t word_start = 0;
  std::string_view last;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const std::size_t next = i + c.length;
    if (c.valid && is_unicode_whitespace(c.code_point))
      word_start = next;
    else
      last = text.substr(word_start, next - word_start);
    i = next;
  }
  return last;
}

Result<std::string> random_name_part() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, kStagedNameRandomLength> bytes{};
  ssize_t filled = 0;
  // Retries only on EINTR, and the name is built from however many bytes came back.
  while ((filled = ::getrandom(bytes.data(), bytes.size(), 0)) < 0)
    if (errno != EINTR) return Error::last_os_error();
  std::string text;
  // 256 is not a multiple of 62: a slight bias, harmless for a name that only has to be new.
  for (std::size_t i = 0; i < static_cast<std::size_t>(filled); ++i)
    text += kAlphabet[bytes[i] % kAlphabet.size()];
  return text;
}

struct CreatedFile {
  UniqueFd fd;
  fs::path path;
};

// Creates a new file of our own in `directory`, never opening one that exists.
Result<CreatedFile> create_staged(const fs::path& directory) {
  // EEXIST means the name is taken, so a new name is drawn. Any other open error, or a collision
  // on the last attempt, returns that errno. A failure of getrandom leaves the loop through TRY.
  for (int attempt = 1;; ++attempt) {
    fs::path path = directory / fmt::format(".tessarin-update-{}.tmp", TRY(random_name_part()));
    // O_CREAT with O_EXCL fails rather than open an existing file or follow a symbolic link that
    // sits at that name.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kStagedCreationMode));
    if (fd) return CreatedFile{std::move(fd), std::move(path)};
    if (errno != EEXIST || attempt == kStagedNameAttempts) return Error::last_os_error();
  }
}

Result<std::string> read_shipped(const fs::path& shipped) {
  return text_file::read_bytes(shipped).with_context(
      [&] { return fmt::format("Could not read bundled CLI {}.", display(shipped)); });
}

}  // namespace

// A time-out anywhere in the chain becomes a fresh Timeout error, so callers still see that kind,
// and its text states the 5 seconds of kVersionProbeLimit. A non-zero exit fails even if a version
// was printed, and lossy decoding keeps invalid UTF-8 from blocking the parse.
Result<semver::Version> installed_cli_version(const fs::path& path) {
  process::Command command(path);
  command.arguments = {"--version"};
  Result<process::Output> output = process::run_captured(std::move(command), kVersionProbeLimit);
  if (!output) {
    if (output.error().root_kind() == ErrorKind::Timeout)
      return Error(
          ErrorKind::Timeout,
          fmt::format("Reading CLI version from {} timed out after 5 seconds.", display(path)));
    return std::move(output.error())
        .context(fmt::format("Could not run {} to read its version.", display(path)));
  }
  if (!output->status.success())
    return Error::other(
        fmt::format("The installed CLI {} exited with {} when asked for its version.",
                    display(path), output->status.text()));
  return parse_cli_version(lossy_utf8(output->standard_output)).with_context([&] {
    return fmt::format("The installed CLI {} reported an unparseable version.", display(path));
  });
}

// Example "tessarin 1.4.0\n" gives "1.4.0". Output that is empty or only white space fails before
// semver parsing is tried.
Result<semver::Version> parse_cli_version(std::string_view text) {
  const std::string_view word = last_word(text);
  if (word.empty()) return Error::other("The version output was empty.");
  return semver::Version::parse(word).with_context(
      [&] { return fmt::format("The reported version {} is not semver.", debug_quote(word)); });
}

// An empty path means the copy was moved out, moved into place or removed. Any unlink failure here
// is ignored.
StagedBinary::~StagedBinary() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> StagedBinary::remove() && {
  // path_ is cleared before the unlink, so the destructor never tries again, even when this unlink
  // fails. ENOENT counts as already removed.
  const fs::path path = std::exchange(path_, {});
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::last_os_error();
  return {};
}

Result<StagedBinary> stage_binary(std::string_view bytes, const fs::path& destination) {
  const std::optional<fs::path> directory = installation::parent_directory(destination);
  if (!directory) return Error::other("The CLI destination has no parent directory.");
  std::error_code code;
  // Creating directories that already exist is not an error.
  fs::create_directories(*directory, code);
  if (code)
    return Error::io(code).context(
        fmt::format("Could not create CLI directory {}.", display(*directory)));

  CreatedFile created =
      TRY(create_staged(*directory).context("Could not create a unique staged CLI."));
  // `staged` exists from here on, so any TRY failing below deletes the half-written file.
  // Returning it moves the path out, which leaves the local with nothing to delete.
  const UniqueFd fd = std::move(created.fd);
  StagedBinary staged(std::move(created.path));
  TRY(write_all(fd.get(), bytes)
          .with_context([&] { return fmt::format("Failed to write {}.", display(staged.path())); })
          .context("Could not write the staged CLI."));
  // The flush comes before fchmod, so the copy becomes executable only once its bytes are on the
  // device.
  TRY(sync_to_device(fd.get()).context("Could not flush the staged CLI."));
  if (::fchmod(fd.get(), kExecutableMode) != 0)
    return Error::last_os_error().context("Could not make the staged CLI executable.");
  return staged;
}

// Any probe failure of the staged copy, a time-out included, gets the health-check context.
Result<void> health_check(const fs::path& staged, const semver::Version& expected) {
  const semver::Version version =
      TRY(installed_cli_version(staged).context("The downloaded update failed its health check."));
  if (version != expected)
    return Error::other(
        fmt::format("The downloaded update reports version {}, but release {} was requested.",
                    version.to_string(), expected.to_string()));
  return {};
}

Result<CliSync> stage_and_swap(std::string_view bytes, const fs::path& destination,
                               const semver::Version& expected) {
  // Staging and the health check run before the lock is taken. Only the probe and the move happen
  // under it.
  StagedBinary staged = TRY(stage_binary(bytes, destination));
  TRY(health_check(staged.path(), expected));
  // Held across the probe and the rename, so both see the same installed tool.
  const installation::Installation lock = TRY(installation::lock_destination(destination));
  // A tool that cannot be probed (missing, broken, hanging) is simply no usable version.
  const Result<semver::Version> installed = installed_cli_version(destination);
  // Example expected 2.0.0: installed 2.1.0 gives Kept with 2.1.0 and the staged copy deleted.
  // Installed 1.9.0, or a failed probe, leads to the move below.
  if (installed && *installed >= expected) {
    TRY(std::move(staged).remove().context("Could not remove a superseded staged CLI."));
    return cli_sync::Kept{destination, *installed};
  }
  TRY(lock.replace(staged.path()));
  // Reached only after replace succeeded. If replace fails, the destructor deletes the copy.
  staged.moved_into_place();
  return cli_sync::Replaced{destination};
}

Result<CliSync> install_bundled_cli(const fs::path& shipped, const fs::path& destination,
                                    const semver::Version& expected) {
  const std::string bytes = TRY(read_shipped(shipped));
  return stage_and_swap(bytes, destination, expected);
}

// The path is recorded only after stage_and_swap succeeds, whether it kept or replaced the tool.
// Which of the two happened is dropped.
Result<fs::path> install_cli(const fs::path& shipped, const semver::Version& expected) {
  const fs::path destination = TRY(paths::default_cli_path());
  const std::string bytes = TRY(read_shipped(shipped));
  TRY(stage_and_swap(bytes, destination, expected));
  TRY(paths::record_cli_path(destination));
  return destination;
}

}  // namespace tessarin::update
