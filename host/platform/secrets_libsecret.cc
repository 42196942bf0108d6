/*
 * Stores, reads and deletes secrets through libsecret's synchronous password calls, each entry
 * found by the pair of schema attributes "application" and "name" from a `SecretEntry`. All three
 * use the one schema from `entry_schema` and turn a GError into a failure through
 * `secret_failure`.
 */
#include <libsecret/secret.h>

#include "host/platform/secrets.hh"

namespace host::platform {
namespace {

// Built once on first use; the same attribute pair must be given on every call so that store,
// lookup and clear match the same entry.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "net.tilvex.host.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// libsecret's texts say what failed ("Could not connect: ..."); the prefix says where.
Failure secret_failure(const GError* error) {
  if (error == nullptr) return fail("the Secret Service failed without saying why");
  // D-Bus and I/O errors mean the service could not be reached, as opposed to the service refusing
  // the request.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
    return fail(std::string("the Secret Service is not available: ") + error->message);
  return fail(std::string("the Secret Service failed: ") + error->message);
}

}  // namespace

Result<void> store_secret(const SecretEntry& entry, const std::string& label, const std::string& secret) {
  g_autoptr(GError) error = nullptr;
  gboolean stored =
      secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                 &error, "application", entry.application.c_str(), "name", entry.name.c_str(), nullptr);
  // A FALSE result without a GError still fails, and `secret_failure` then gives its text without
  // a reason.
  if (!stored || error != nullptr) return secret_failure(error);
  return {};
}

Result<std::optional<std::string>> read_secret(const SecretEntry& entry) {
  g_autoptr(GError) error = nullptr;
  gchar* secret = secret_password_lookup_sync(entry_schema(), nullptr, &error, "application", entry.application.c_str(),
                                              "name", entry.name.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return secret_failure(error);
  }
  // No secret and no error means no entry matched, which is not a failure.
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> value(secret);
  secret_password_free(secret);  // wipes the keyring's copy
  return value;
}

Result<void> delete_secret(const SecretEntry& entry) {
  g_autoptr(GError) error = nullptr;
  // FALSE without an error only means that nothing matched.
  secret_password_clear_sync(entry_schema(), nullptr, &error, "application", entry.application.c_str(), "name",
                             entry.name.c_str(), nullptr);
  if (error != nullptr) return secret_failure(error);
  return {};
}

}  // namespace host::platform
