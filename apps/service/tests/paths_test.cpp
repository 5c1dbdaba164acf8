/*
 * Tests path resolution and file handling under a temporary HOME. Every path function refuses an
 * unset, empty or relative HOME. The state directory is created or reset to mode 0700, and is
 * refused when it is a link or a file. write_private_file puts a .tessarin-*.tmp file beside its
 * target and renames it over the target, so failures leave the old content. Later writes remove
 * temporary files left by a killed writer, but keep a live writer's and any entry not of the exact
 * form. Child processes and file-size limits make writes stop part-way.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>

#include "paths.hpp"
#include "runtime/executable.hpp"
#include "runtime/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::write_file;

// Matches only the prefix and suffix, so it also counts names the cleanup leaves alone.
std::set<std::string> temporary_files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tessarin-") && name.ends_with(".tmp")) names.insert(name);
  }
  return names;
}

bool has_temporary_files(const fs::path& dir) {
  return !temporary_files(dir).empty();
}

struct HomeCase {
  // nullopt means HOME is unset for the case.
  std::optional<std::string> home;
  std::string message;
};

// EnvGuard restores HOME after each case. An empty HOME shows as nothing between "is" and the
// closing period.
TEST(Paths, EveryPathFunctionRefusesAnUnusableHome) {
  const std::vector<std::pair<const char*, std::function<Result<fs::path>()>>> functions = {
      {"home_dir", paths::home_dir},
      {"state_dir", paths::state_dir},
      {"socket_path", paths::socket_path},
      {"default_config_path", paths::default_config_path},
      {"default_cli_path", paths::default_cli_path},
  };
  const HomeCase cases[] = {
      {std::nullopt, "tessarin path resolution failed: HOME is not set."},
      {"", "tessarin path resolution failed: HOME must be absolute, but it is ."},
      {"rel/home", "tessarin path resolution failed: HOME must be absolute, but it is rel/home."},
  };
  for (const HomeCase& home_case : cases) {
    test::EnvGuard home("HOME", home_case.home);
    for (const auto& [name, function] : functions) {
      const Result<fs::path> result = function();
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error().chain(), home_case.message) << name;
    }
  }
}

TEST(Paths, DefaultCliPathCreatesNothing) {
  test::TempHome home;
  // The path is only computed, so .local must not exist afterwards.
  EXPECT_EQ(*paths::default_cli_path(), home.path() / ".local/bin/tessarin");
  EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

TEST(Paths, SocketPathCreatesOnlyTheStateDirectoryPrivate) {
  test::TempHome home;
  // Under umask 022 a created directory would get 0755, which .local/share keeps; only the state
  // directory is narrowed to 0700.
  test::UmaskGuard umask(022);
  EXPECT_EQ(*paths::socket_path(), home.path() / ".local/share/tessarin/service.sock");
  EXPECT_EQ(file_mode(home.path() / ".local/share/tessarin"), 0700u);
  EXPECT_EQ(file_mode(home.path() / ".local/share"), 0755u);
  // The socket path is only computed; no socket file is created.
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/tessarin/service.sock"));
  EXPECT_EQ(*paths::default_config_path(), home.path() / ".local/share/tessarin/config.toml");
}

TEST(Paths, StateDirectoryIsRestrictedAgainOnEveryCall) {
  test::TempHome home;
  const fs::path state = home.path() / ".local/share/tessarin";
  fs::create_directories(state);
  ::chmod(state.c_str(), 0755);
  ASSERT_TRUE(paths::state_dir());
  EXPECT_EQ(file_mode(state), 0700u);
}

TEST(Paths, StateDirectoryRefusesLinksAndFiles) {
  test::TempHome home;
  const fs::path state = home.path() / ".local/share/tessarin";
  const fs::path real = home.path() / "real";
  fs::create_directories(real);
  ::chmod(real.c_str(), 0700);
  fs::create_directories(state.parent_path());
  fs::create_directory_symlink(real, state);
  EXPECT_EQ(paths::state_dir().error().chain(),
            "Refusing to use " + state.string() +
                " because the private tessarin directory is a symbolic link.");

  fs::remove(state);
  // A regular file in place of the directory is refused as well.
  write_file(state, "not a directory");
  EXPECT_EQ(paths::state_dir().error().chain(),
            "Cannot use " + state.string() +
                " as the private tessarin directory because it is not a directory.");
}

// Root passes every permission check, so a directory its owner cannot read is repaired by
// an unprivileged user (nobody) running the helper; a test not run as root is that user.
constexpr uid_t kUnprivileged = 65534;

TEST(Paths, RestrictsAPrivateDirectoryItsOwnerCannotRead) {
  // Root would pass the check without any repair, so as root the helper runs as kUnprivileged
  // through setpriv. The test is skipped when setpriv is not on PATH.
  const bool as_root = ::geteuid() == 0;
  const char* path_value = std::getenv("PATH");
  const std::optional<fs::path> setpriv = runtime::executable::find_executable_in(
      "setpriv", runtime::executable::find_on_path(path_value ? path_value : ""));
  if (as_root && !setpriv) GTEST_SKIP() << "setpriv is needed to run the helper unprivileged.";

  // 0300 lacks only the owner's read bit; 0000 lacks every bit.
  for (const mode_t mode : {0300, 0000}) {
    test::TempDir owner_home;
    const fs::path dir = owner_home.path() / "tessarin";
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    if (as_root) {
      // The parent is handed over too, so the helper can reach dir through a directory its user
      // owns.
      ASSERT_EQ(::chown(owner_home.path().c_str(), kUnprivileged, kUnprivileged), 0);
      ASSERT_EQ(::chown(dir.c_str(), kUnprivileged, kUnprivileged), 0);
    }
    // TESSARIN_PRIVATE_DIR_HELPER is a build-time path; as root it becomes the setpriv argument
    // just before the directory.
    runtime::process::Command command(as_root ? *setpriv : fs::path(TESSARIN_PRIVATE_DIR_HELPER));
    if (as_root)
      command.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                           TESSARIN_PRIVATE_DIR_HELPER};
    command.arguments.push_back(dir.string());
    const Result<runtime::process::Output> output =
        runtime::process::run_captured(command, std::chrono::seconds(30));
    ASSERT_TRUE(output) << output.error().chain();
    EXPECT_TRUE(output->status.success()) << output->standard_error;
    EXPECT_EQ(file_mode(dir), 0700u) << "from mode " << std::oct << mode;
  }
}

TEST(PrivateFile, ReplacesContentAndModeAndCreatesParents) {
  test::TempHome home;
  test::UmaskGuard umask(0277);  // would strip the owner's write bit from a created file
  const fs::path target = home.path() / "a/b/settings.json";
  ASSERT_TRUE(paths::write_private_file(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  // The mode is 0600 although the umask would have removed the write bit, so the mode is not left
  // to the umask.
  EXPECT_EQ(file_mode(target), 0600u);

  const fs::path existing = home.path() / "existing.toml";
  write_file(existing, "old", 0644);
  // Opened before the replacement, this descriptor still reads "old". The new content therefore
  // goes into a new file renamed into place, not over the old bytes.
  const int old_reader = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(paths::write_private_file(existing, "new content"));
  EXPECT_EQ(read_file(existing), "new content");
  EXPECT_EQ(file_mode(existing), 0600u);
  char buffer[8] = {};
  EXPECT_EQ(::read(old_reader, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "old");
  ::close(old_reader);
  EXPECT_FALSE(has_temporary_files(home.path()));
}

// A file where the parent should be makes directory creation fail with an Io root kind. A
// non-empty directory as the target makes the rename fail and keeps its contents.
TEST(PrivateFile, FailuresBeforeTheRenameLeaveTheTargetAndNoTemporaryFile) {
  test::TempHome home;
  // A file where the parent directory should be.
  write_file(home.path() / "blocker", "x");
  const Result<void> no_parent = paths::write_private_file(home.path() / "blocker/f.toml", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(),
            "Failed to create directory " + (home.path() / "blocker").string() + ".");
  EXPECT_EQ(no_parent.error().root_kind(), ErrorKind::Io);

  // A non-empty directory where the target should be: the rename fails.
  const fs::path target_dir = home.path() / "target";
  write_file(target_dir / "keep", "kept");
  const Result<void> rename = paths::write_private_file(target_dir, "x");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().message(), "Failed to atomically replace " + target_dir.string() +
                                          " with the completed setup file.");
  EXPECT_EQ(read_file(target_dir / "keep"), "kept");
  EXPECT_FALSE(has_temporary_files(home.path()));
}

// A file-size limit makes the write itself fail, even for root.
class FileSizeLimit {
 public:
  // Lowers only the soft limit, keeping the hard one so the destructor can raise it back. SIGXFSZ
  // is ignored, so an oversized write returns EFBIG instead of ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(PrivateFile, AFailedWriteKeepsThePreviousContent) {
  test::TempHome home;
  const fs::path target = home.path() / "session.toml";
  write_file(target, "previous", 0644);
  Result<void> result;
  {
    FileSizeLimit limit(16);
    // 4096 bytes against a 16-byte limit, so the write to the temporary file fails part-way.
    result = paths::write_private_file(target, std::string(4096, 'x'));
  }
  ASSERT_FALSE(result);
  // The message names the temporary file, which is created in the target's own directory.
  EXPECT_TRUE(result.error().message().starts_with("Failed to write temporary file " +
                                                   home.path().string() + "/.tessarin-"));
  EXPECT_TRUE(result.error().has_io(std::errc::file_too_large));
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_EQ(file_mode(target), 0644u);
  EXPECT_FALSE(has_temporary_files(home.path()));
}

// A writer in a child process whose file-size limit stops it part-way through its
// temporary file. `Killed`: the limit's signal ends it there, as any kill would. `Stalled`:
// it stays alive at that point, still holding its temporary file, until the fixture ends.
class WriterInChild {
 public:
  enum class End { Killed, Stalled };

  // The constructor returns once the child has ended (Killed), or once it has signalled through
  // the pipe from its SIGXFSZ handler (Stalled).
  WriterInChild(const fs::path& target, End end) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) run_child(target, end, ready[1]);
    ::close(ready[1]);
    if (end == End::Killed) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // The child is already reaped, so the destructor must neither kill nor wait for it.
      pid_ = -1;
      killed_by_limit_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
    } else {
      char byte = 0;
      stalled_ = ::read(ready[0], &byte, 1) == 1;
    }
    ::close(ready[0]);
  }
  WriterInChild(const WriterInChild&) = delete;
  WriterInChild& operator=(const WriterInChild&) = delete;
  // Kills and reaps a stalled child; a Killed child was reaped already and left pid_ at -1.
  ~WriterInChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  [[nodiscard]] bool reached_the_limit() const { return killed_by_limit_ || stalled_; }

 private:
  // Static because the handler is a captureless lambda turned into a function pointer, which
  // cannot capture the descriptor; it is set only in the child.
  static inline int ready_fd_ = -1;

  [[noreturn]] static void run_child(const fs::path& target, End end, int ready_fd) {
    // The default action of SIGXFSZ also dumps core, and a zero core limit prevents that.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    // A 4096-byte soft limit against a write of 1 << 20 = 1048576 bytes, so the writer stops
    // part-way through its temporary file.
    size.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &size);
    ready_fd_ = ready_fd;
    std::signal(
        SIGXFSZ, end == End::Killed ? SIG_DFL : +[](int) {
          (void)::write(ready_fd_, "x", 1);
          while (true) ::pause();
        });
    (void)paths::write_private_file(target, std::string(1 << 20, 'x'));
    ::_exit(0);
  }

  pid_t pid_ = -1;
  bool killed_by_limit_ = false;
  bool stalled_ = false;
};

// The killed writer leaves exactly one temporary file, and a write to a different target in the
// same directory removes it.
TEST(PrivateFile, TheNextWriteRemovesTheTemporaryFileOfAKilledWriter) {
  test::TempHome home;
  {
    WriterInChild killed(home.path() / "installation.toml", WriterInChild::End::Killed);
    ASSERT_TRUE(killed.reached_the_limit());
  }
  ASSERT_EQ(temporary_files(home.path()).size(), 1u);

  // Any target of the same directory: a leftover's name does not tell whose it was.
  ASSERT_TRUE(paths::write_private_file(home.path() / "session.toml", "new"));
  EXPECT_EQ(temporary_files(home.path()), std::set<std::string>());
  EXPECT_EQ(read_file(home.path() / "session.toml"), "new");
}

// The stalled child still holds its temporary file. A write to the same target succeeds and leaves
// that file in place.
TEST(PrivateFile, KeepsTheTemporaryFileOfALiveWriter) {
  test::TempHome home;
  const fs::path target = home.path() / "session.toml";
  WriterInChild stalled(target, WriterInChild::End::Stalled);
  ASSERT_TRUE(stalled.reached_the_limit());
  const std::set<std::string> live = temporary_files(home.path());
  ASSERT_EQ(live.size(), 1u);

  ASSERT_TRUE(paths::write_private_file(target, "new"));
  EXPECT_EQ(temporary_files(home.path()), live);
  EXPECT_EQ(read_file(target), "new");
}

// Names that differ from the leftover form stay in place: 31 characters, uppercase, an extra
// suffix or an extra prefix. Entries of the exact form also stay when they are a link, a directory
// or a FIFO, and the link's target keeps its content.
TEST(PrivateFile, LeavesWhatIsNotALeftoverTemporaryFile) {
  test::TempHome home;
  const fs::path dir = home.path();
  const std::string hex(32, 'a');
  const fs::path outside = dir / "outside.txt";
  write_file(outside, "kept");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> entries = {
      {".tessarin-" + std::string(31, 'a') + ".tmp", [](const fs::path& p) { write_file(p, ""); }},
      {".tessarin-" + std::string(32, 'A') + ".tmp", [](const fs::path& p) { write_file(p, ""); }},
      {".tessarin-" + hex + ".tmp~", [](const fs::path& p) { write_file(p, ""); }},
      {"x.tessarin-" + hex + ".tmp", [](const fs::path& p) { write_file(p, ""); }},
      {".tessarin-" + std::string(32, 'b') + ".tmp",
       [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {".tessarin-" + std::string(32, 'c') + ".tmp",
       [](const fs::path& p) { fs::create_directory(p); }},
      // Opening a pipe to lock it would wait for a writer that never comes.
      {".tessarin-" + std::string(32, 'd') + ".tmp",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& [name, make] : entries) make(dir / name);

  ASSERT_TRUE(paths::write_private_file(dir / "session.toml", "new"));
  for (const auto& [name, make] : entries)
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  EXPECT_EQ(read_file(outside), "kept");
}

TEST(PrivateFile, RefusesATargetWithoutParent) {
  // "/" has no parent directory to hold a temporary file beside it.
  EXPECT_EQ(paths::write_private_file("/", "x").error().chain(),
            "Cannot securely write / because it has no parent directory.");
}

TEST(LockFile, CreatesPrivateAndNeverTruncates) {
  test::TempHome home;
  test::UmaskGuard umask(022);
  const fs::path fresh = home.path() / "credentials.lock";
  ASSERT_TRUE(paths::open_lock(fresh));
  // Under umask 022 the lock would otherwise get 0644; it is created 0600 and empty.
  EXPECT_EQ(file_mode(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const fs::path existing = home.path() / "session.lock";
  write_file(existing, "bytes");
  Result<UniqueFd> lock = paths::open_lock(existing);
  ASSERT_TRUE(lock);
  // FD_CLOEXEC is set, so the lock's descriptor is not inherited by programs the process executes.
  EXPECT_GE(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC, 1);
  // An existing lock keeps its bytes, since opening never truncates.
  EXPECT_EQ(read_file(existing), "bytes");

  const Result<UniqueFd> missing_dir = paths::open_lock(home.path() / "none/x.lock");
  // The chain ends with the operating system's text and error number.
  EXPECT_EQ(missing_dir.error().chain(),
            "Failed to open tessarin lock " + home.path().string() +
                "/none/x.lock.: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessarin
