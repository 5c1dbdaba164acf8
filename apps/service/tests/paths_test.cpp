#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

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

bool has_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tessarin-") && name.ends_with(".tmp")) return true;
  }
  return false;
}

struct HomeCase {
  std::optional<std::string> home;
  std::string message;
};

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
  EXPECT_EQ(*paths::default_cli_path(), home.path() / ".local/bin/tessarin");
  EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

TEST(Paths, SocketPathCreatesOnlyTheStateDirectoryPrivate) {
  test::TempHome home;
  test::UmaskGuard umask(022);
  EXPECT_EQ(*paths::socket_path(), home.path() / ".local/share/tessarin/service.sock");
  EXPECT_EQ(file_mode(home.path() / ".local/share/tessarin"), 0700u);
  EXPECT_EQ(file_mode(home.path() / ".local/share"), 0755u);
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
  write_file(state, "not a directory");
  EXPECT_EQ(paths::state_dir().error().chain(),
            "Cannot use " + state.string() +
                " as the private tessarin directory because it is not a directory.");
}

// Root passes every permission check, so a directory its owner cannot read is repaired by
// an unprivileged user (nobody) running the helper; a test not run as root is that user.
constexpr uid_t kUnprivileged = 65534;

TEST(Paths, RestrictsAPrivateDirectoryItsOwnerCannotRead) {
  const bool as_root = ::geteuid() == 0;
  const char* path_value = std::getenv("PATH");
  const std::optional<fs::path> setpriv = runtime::executable::find_executable_in(
      "setpriv", runtime::executable::find_on_path(path_value ? path_value : ""));
  if (as_root && !setpriv) GTEST_SKIP() << "setpriv is needed to run the helper unprivileged.";

  for (const mode_t mode : {0300, 0000}) {
    test::TempDir owner_home;
    const fs::path dir = owner_home.path() / "tessarin";
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    if (as_root) {
      ASSERT_EQ(::chown(owner_home.path().c_str(), kUnprivileged, kUnprivileged), 0);
      ASSERT_EQ(::chown(dir.c_str(), kUnprivileged, kUnprivileged), 0);
    }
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
  EXPECT_EQ(file_mode(target), 0600u);

  const fs::path existing = home.path() / "existing.toml";
  write_file(existing, "old", 0644);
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
    result = paths::write_private_file(target, std::string(4096, 'x'));
  }
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("Failed to write temporary file " +
                                                   home.path().string() + "/.tessarin-"));
  EXPECT_TRUE(result.error().has_io(std::errc::file_too_large));
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_EQ(file_mode(target), 0644u);
  EXPECT_FALSE(has_temporary_files(home.path()));
}

TEST(PrivateFile, RefusesATargetWithoutParent) {
  EXPECT_EQ(paths::write_private_file("/", "x").error().chain(),
            "Cannot securely write / because it has no parent directory.");
}

TEST(LockFile, CreatesPrivateAndNeverTruncates) {
  test::TempHome home;
  test::UmaskGuard umask(022);
  const fs::path fresh = home.path() / "credentials.lock";
  ASSERT_TRUE(paths::open_lock(fresh));
  EXPECT_EQ(file_mode(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const fs::path existing = home.path() / "session.lock";
  write_file(existing, "bytes");
  Result<UniqueFd> lock = paths::open_lock(existing);
  ASSERT_TRUE(lock);
  EXPECT_GE(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC, 1);
  EXPECT_EQ(read_file(existing), "bytes");

  const Result<UniqueFd> missing_dir = paths::open_lock(home.path() / "none/x.lock");
  EXPECT_EQ(missing_dir.error().chain(),
            "Failed to open tessarin lock " + home.path().string() +
                "/none/x.lock.: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessarin
