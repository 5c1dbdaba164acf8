/*
 * Checks that the operating system credential store reports the same open failure from load, save
 * and clear when no session bus can be reached, so callers get one message whatever operation they
 * try.
 */
#include "auth/system_store.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/temp_home.hpp"

namespace tessarin::auth::system_store {
namespace {

// The keyring itself is tested in tessarin_keyring_tests, on a bus of its own.
TEST(SystemCredentialStore, WithoutASessionBusEveryOperationFailsToOpenTheStore) {
  const test::TempDir dir;
  // The bus address names a socket path inside a fresh temporary directory that nothing creates,
  // so connecting to it fails.
  const test::EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS",
                              "unix:path=" + (dir.path() / "no-bus").string());
  SystemCredentialStore store;
  const std::string open_failure =
      "Failed to open the operating system credential store for tessarin.";
  const Result<std::optional<std::string>> loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), open_failure);
  const Result<void> saved = store.save("token");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), open_failure);
  const Result<void> cleared = store.clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), open_failure);
}

}  // namespace
}  // namespace tessarin::auth::system_store
