// Runs against a real Secret Service: CTest starts each test on a bus of its own with an
// unlocked gnome-keyring (tests/support/keyring-session).
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "auth/system_store.hpp"
#include "build_settings.hpp"

namespace tessarin::auth::system_store {
namespace {

// Matches the store's item by its attributes alone, whatever schema stored it.
SecretSchema by_attributes() {
  // Zero-initialised so every unused attribute slot stays null, which libsecret reads as the end
  // of the attribute list.
  SecretSchema schema{};
  schema.name = "test.any-schema";
  // SECRET_SCHEMA_DONT_MATCH_NAME leaves the schema name out of the search. Items saved under any
  // schema count as long as service and account match.
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}
const SecretSchema kByAttributes = by_attributes();

class Keyring : public testing::Test {
 protected:
  // Each test starts with no item in the keyring, so loads and counts do not depend on earlier
  // tests.
  void SetUp() override { ASSERT_TRUE(store_.clear()); }

  std::optional<std::string> loaded() {
    Result<std::optional<std::string>> token = store_.load();
    EXPECT_TRUE(token) << token.error().chain();
    // A failed load is already recorded as a test failure above. Returning nullopt lets the
    // caller's comparison still run.
    return token ? *token : std::nullopt;
  }

  static unsigned stored_items() {
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every matching item rather than only the first, so duplicate items
    // left by repeated saves would be counted.
    GList* items = secret_password_search_sync(&kByAttributes, SECRET_SEARCH_ALL, nullptr, &error,
                                               "service", build_settings::kBundleIdentifier,
                                               "account", kAccount, nullptr);
    EXPECT_EQ(error, nullptr) << error->message;
    const unsigned count = g_list_length(items);
    // The list holds a GObject reference for each item, so each one is unreffed as the list is
    // freed.
    g_list_free_full(items, g_object_unref);
    return count;
  }

  SystemCredentialStore store_;
};

TEST_F(Keyring, SavingTwiceKeepsOneItemWithTheSecondToken) {
  ASSERT_TRUE(store_.save("first-token"));
  ASSERT_TRUE(store_.save("second-token"));
  EXPECT_EQ(loaded(), "second-token");
  // Exactly one item shows that the second save replaced the first rather than adding a second
  // item beside it.
  EXPECT_EQ(stored_items(), 1u);
}

TEST_F(Keyring, AMissingItemLoadsAbsentAndClearingItSucceeds) {
  EXPECT_EQ(loaded(), std::nullopt);
  EXPECT_TRUE(store_.clear());

  ASSERT_TRUE(store_.save("token"));
  ASSERT_TRUE(store_.clear());
  EXPECT_EQ(loaded(), std::nullopt);
  EXPECT_EQ(stored_items(), 0u);
}

TEST_F(Keyring, ABlankSecretLoadsAbsentAndAnyOtherAsStored) {
  struct Case {
    std::string secret;
    std::optional<std::string> loads;
  };
  // A secret made only of white space, ASCII or Unicode, loads as absent. A non-blank one keeps
  // its surrounding spaces unchanged.
  const Case cases[] = {
      {"", std::nullopt},     {"   ", std::nullopt},
      {"\t\n", std::nullopt}, {"\u3000\u00A0", std::nullopt},  // Unicode white space
      {" token ", " token "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    // Each save overwrites the previous case's item, so every load sees only this case's secret.
    ASSERT_TRUE(store_.save(c.secret));
    EXPECT_EQ(loaded(), c.loads);
  }
}

}  // namespace
}  // namespace tessarin::auth::system_store
