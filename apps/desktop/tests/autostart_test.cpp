/*
 * Checks the autostart module against a real filesystem: where the desktop entry file belongs, the
 * exact text that enable writes, how the executable path is quoted for the Exec key, which entries
 * count as enabled, and how a blocked directory is reported. Tests work under a temporary home or
 * directory, and pass entry paths explicitly wherever they write files.
 */
#include <gtest/gtest.h>

#include "shell/autostart.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;
namespace autostart = shell::autostart;

TEST(Autostart, TheEntryLivesInTheUsersAutostartDirectory) {
  test::TempHome home;
  {
    // With XDG_CONFIG_HOME unset, the path falls back to .config under the temporary HOME. Each
    // block's braces end its guard's life before the next block sets the variable again.
    test::EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(*autostart::entry_path(), home.path() / ".config/autostart/tessarin-desktop.desktop");
  }
  {
    // An absolute XDG_CONFIG_HOME replaces the .config default entirely.
    test::EnvGuard config("XDG_CONFIG_HOME", "/etc/xdg-user");
    EXPECT_EQ(*autostart::entry_path(), "/etc/xdg-user/autostart/tessarin-desktop.desktop");
  }
  {
    // A relative value is not used, as the expectation shows, and the HOME fallback applies again.
    test::EnvGuard config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(*autostart::entry_path(), home.path() / ".config/autostart/tessarin-desktop.desktop");
  }
}

TEST(Autostart, EnablingWritesAnEntryThatStartsTheApplicationHidden) {
  test::TempDir dir;
  // The autostart subdirectory does not exist yet, so enable has to create it.
  const fs::path entry = dir.path() / "autostart" / autostart::kEntryName;
  // A missing file reads as not enabled rather than as an error; the dereference relies on
  // is_enabled returning a value.
  ASSERT_FALSE(*autostart::is_enabled(entry));
  ASSERT_TRUE(autostart::enable(entry, "/opt/tessarin/tessarin-desktop"));
  // The expected text pins every key and its order. The executable is quoted and followed by
  // --hidden.
  EXPECT_EQ(test::read_file(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tessarin\n"
            "Comment=Desktop coordination surface for tessarin\n"
            "Exec=\"/opt/tessarin/tessarin-desktop\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(*autostart::is_enabled(entry));

  ASSERT_TRUE(autostart::disable(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*autostart::is_enabled(entry));
  // disable on an already missing file still succeeds, so the command can be repeated.
  EXPECT_TRUE(autostart::disable(entry)) << "disabling twice is fine";
}

TEST(Autostart, QuotesTheExecutablePathForTheExecKey) {
  // Each case pairs a raw path with its Exec value. A path with spaces is only quoted, and a
  // percent sign is doubled. Quote, dollar and backtick gain a backslash, and every backslash of
  // that result is doubled again, so one backslash in the path becomes four in the file.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/My Apps/tessarin-desktop", R"("/opt/My Apps/tessarin-desktop")"},
      {"/opt/100%/t", R"("/opt/100%%/t")"},
      {R"(/opt/a"b$c`d/t)", R"("/opt/a\\"b\\$c\\`d/t")"},
      {R"(/opt/back\slash/t)", R"("/opt/back\\\\slash/t")"},
  };
  for (const auto& [path, exec] : cases) {
    const Result<std::string> text = autostart::entry_text(path);
    ASSERT_TRUE(text) << path;
    EXPECT_NE(text->find("\nExec=" + exec + " --hidden\n"), std::string::npos) << *text;
  }
  // A relative path, an embedded newline and a byte that is not UTF-8 cannot be put into an entry,
  // so entry_text fails with that text somewhere in its chain.
  for (const char* unusable : {"relative/t", "/opt/new\nline/t", "/opt/\xff/t"}) {
    const Result<std::string> text = autostart::entry_text(unusable);
    ASSERT_FALSE(text) << unusable;
    EXPECT_NE(text.error().chain().find("cannot be written into an autostart entry"),
              std::string::npos);
  }
}

TEST(Autostart, AnEntryTheDesktopWasToldToSkipIsNotEnabled) {
  test::TempDir dir;
  const fs::path entry = dir.path() / autostart::kEntryName;
  // Either line marks the entry as skipped even when an Exec line is present. The file is
  // rewritten for each line, so each case is judged on its own.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    test::write_file(entry, std::string("[Desktop Entry]\nExec=t --hidden\n") + line + "\n");
    EXPECT_FALSE(*autostart::is_enabled(entry)) << line;
  }
}

TEST(Autostart, AFileWhereTheDirectoryBelongsFailsTheWrite) {
  test::TempDir dir;
  // A plain file named autostart takes the directory's place, so creating the directory fails, and
  // enable names that path in its top message.
  test::write_file(dir.path() / "autostart", "not a directory");
  const Result<void> enabled =
      autostart::enable(dir.path() / "autostart" / autostart::kEntryName, "/opt/t");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "Could not create the autostart directory " +
                                           (dir.path() / "autostart").string() + ".");
}

}  // namespace
}  // namespace tessarin::desktop
