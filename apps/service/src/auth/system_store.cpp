#include "auth/system_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "build_settings.hpp"
#include "text.hpp"

namespace tessarin::auth::system_store {
namespace {

constexpr char kLabel[] = "tessarin sign-in";

// The item is found by its two attributes whatever schema name it was stored under, as a
// keychain item is found by service and account.
SecretSchema item_schema() {
  SecretSchema schema{};
  schema.name = build_settings::kBundleIdentifier;
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}
const SecretSchema kSchema = item_schema();

struct SecretFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Fills a GError out-parameter and owns what it receives.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }

  [[nodiscard]] GError** out() { return &error_; }
  [[nodiscard]] bool failed() const { return error_ != nullptr; }
  [[nodiscard]] Error take(std::string message) const {
    return Error::other(error_->message).context(std::move(message));
  }

 private:
  GError* error_ = nullptr;
};

// Connects to the Secret Service on the session bus; libsecret keeps the connection for the
// process, and the operations below use it.
Result<void> open_service() {
  GErrorSlot error;
  const std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  if (error.failed())
    return error.take("Failed to open the operating system credential store for tessarin.");
  return {};
}

}  // namespace

Result<std::optional<std::string>> SystemCredentialStore::load() {
  TRY(open_service());
  GErrorSlot error;
  const SecretPtr secret(secret_password_lookup_sync(&kSchema, nullptr, error.out(), "service",
                                                     build_settings::kBundleIdentifier, "account",
                                                     kAccount, nullptr));
  if (error.failed())
    return error.take(
        "Failed to read the tessarin sign-in from the operating system credential store.");
  if (secret == nullptr || trim_whitespace(secret.get()).empty()) return std::nullopt;
  return std::string(secret.get());
}

Result<void> SystemCredentialStore::save(std::string_view refresh_token) {
  TRY(open_service());
  const std::string secret(refresh_token);
  GErrorSlot error;
  secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), nullptr,
                             error.out(), "service", build_settings::kBundleIdentifier, "account",
                             kAccount, nullptr);
  if (error.failed())
    return error.take(
        "Failed to store the tessarin sign-in in the operating system credential store.");
  return {};
}

Result<void> SystemCredentialStore::clear() {
  TRY(open_service());
  GErrorSlot error;
  // False without an error when there was nothing to remove, which is what clearing wants.
  secret_password_clear_sync(&kSchema, nullptr, error.out(), "service",
                             build_settings::kBundleIdentifier, "account", kAccount, nullptr);
  if (error.failed())
    return error.take(
        "Failed to remove the tessarin sign-in from the operating system credential store.");
  return {};
}

}  // namespace tessarin::auth::system_store
