/*
 * Checks both test credential stores against one contract through the CredentialStore interface.
 * Load is absent before any save, a later save replaces an earlier one, and clear empties the
 * store, succeeding even when it is already empty. Two file stores on one path see each other's
 * saves and clears.
 */
#include "support/credential_stores.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace tessarin::test {
namespace {

using auth::session::CredentialStore;

// Asserts that the load itself succeeded before comparing, so a failing store reports its error
// chain rather than a confusing value mismatch.
void expect_token(CredentialStore& store, const std::optional<std::string>& token) {
  const Result<std::optional<std::string>> loaded = store.load();
  ASSERT_TRUE(loaded) << loaded.error().chain();
  EXPECT_EQ(*loaded, token);
}

TEST(CredentialStoreDoubles, KeepTheLastSavedTokenUntilCleared) {
  const TempDir dir;
  MemoryCredentialStore memory;
  FileCredentialStore file(dir.path() / "keyring");
  for (CredentialStore* store :
       {static_cast<CredentialStore*>(&memory), static_cast<CredentialStore*>(&file)}) {
    expect_token(*store, std::nullopt);
    EXPECT_TRUE(store->clear());
    ASSERT_TRUE(store->save("first"));
    ASSERT_TRUE(store->save("second"));
    expect_token(*store, "second");
    ASSERT_TRUE(store->clear());
    expect_token(*store, std::nullopt);
  }
}

TEST(CredentialStoreDoubles, FileStoresOnOneFileShareTheToken) {
  const TempDir dir;
  FileCredentialStore ours(dir.path() / "keyring");
  FileCredentialStore theirs(dir.path() / "keyring");
  ASSERT_TRUE(theirs.save("rotated"));
  expect_token(ours, "rotated");
  ASSERT_TRUE(ours.clear());
  expect_token(theirs, std::nullopt);
}

}  // namespace
}  // namespace tessarin::test
