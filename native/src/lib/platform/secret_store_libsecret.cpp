// The secret store on Linux: the Secret Service through libsecret, one item per
// (service, account) pair in the default collection.
#include <libsecret/secret.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace zandrel {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.orvane.zandrel.Session",
      // Items are found by the two attributes alone, whatever program wrote them, and written
      // without a schema-name attribute, like the store's command-line tool does.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// Frees a GError on scope exit.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

SecretError map_error(const GError* error) {
  std::string text = error->message ? error->message : "unknown error";
  bool no_access = error->domain == G_IO_ERROR ||
                   (error->domain == G_DBUS_ERROR &&
                    (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
                     error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
                     error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED)) ||
                   (error->domain == SECRET_ERROR &&
                    (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  if (no_access) return {SecretErrorKind::NoAccess, "Couldn't access platform secure storage: " + text};
  return {SecretErrorKind::PlatformFailure, "Platform secure storage failure: " + text};
}

GHashTable* attributes_of(const std::string& service, const std::string& account) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attributes, g_strdup("account"), g_strdup(account.c_str()));
  return attributes;
}

}  // namespace

void zero_string(std::string& text) {
  if (!text.empty()) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
  text.clear();
  text.shrink_to_fit();
}

std::expected<void, SecretError> SecretEntry::store(std::string_view secret) const {
  // secret_value_new copies into the library's non-pageable memory, which it zeroes when freed.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GHashTable* attributes = attributes_of(service_, account_);
  std::string label = account_ + "." + service_;
  ErrorHolder err;
  // Stored without a schema: the item carries exactly the two attributes, so it replaces any item
  // of the same two attributes, whoever wrote it.
  gboolean ok = secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          nullptr, &err.error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!ok) {
    if (err.error) return std::unexpected(map_error(err.error));
    return std::unexpected(SecretError{SecretErrorKind::PlatformFailure, "Platform secure storage failure: unknown error"});
  }
  return {};
}

std::expected<std::string, SecretError> SecretEntry::read() const {
  ErrorHolder err;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.error, "service", service_.c_str(),
                                                          "account", account_.c_str(), nullptr);
  if (err.error) return std::unexpected(map_error(err.error));
  if (!value) return std::unexpected(SecretError{SecretErrorKind::NoEntry, kNoEntryMessage});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes, length);
  secret_value_unref(value);  // the value's memory is zeroed by the library when freed
  return out;
}

// Deleting talks to the Secret Service directly: the library's clear skips locked items and then
// reports that nothing was stored, and it would run any prompt the service asks for.
std::expected<void, SecretError> SecretEntry::remove() const {
  (void)secret_error_get_quark();  // maps the service's D-Bus errors (IsLocked, NoSuchObject) to SECRET_ERROR
  ErrorHolder err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
  if (!bus) return std::unexpected(map_error(err.error));
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args,
                  const char* reply_type) -> GVariant* {
    GVariant* reply = g_dbus_connection_call_sync(bus, kSecretsName, path, interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err.error);
    if (err.error) g_dbus_error_strip_remote_error(err.error);
    return reply;
  };
  auto finish = [&](std::expected<void, SecretError> outcome) {
    g_object_unref(bus);
    return outcome;
  };

  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service_.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account_.c_str());
  GVariant* found = call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (!found) return finish(std::unexpected(map_error(err.error)));
  // Locked items first: the service refuses to delete them, and then nothing at all is deleted.
  std::vector<std::string> items;
  for (int list : {1, 0}) {
    GVariant* paths = g_variant_get_child_value(found, list);
    for (gsize i = 0; i < g_variant_n_children(paths); ++i) {
      const char* path = nullptr;
      g_variant_get_child(paths, i, "&o", &path);
      items.emplace_back(path);
    }
    g_variant_unref(paths);
  }
  g_variant_unref(found);
  if (items.empty()) return finish(std::unexpected(SecretError{SecretErrorKind::NoEntry, kNoEntryMessage}));

  for (const auto& item : items) {
    GVariant* deleted = call(item.c_str(), kItemInterface, "Delete", nullptr, "(o)");
    if (!deleted) return finish(std::unexpected(map_error(err.error)));
    const char* prompt = nullptr;
    g_variant_get(deleted, "(&o)", &prompt);
    std::string prompt_path = prompt;
    g_variant_unref(deleted);
    if (prompt_path != "/") {
      // The service wants the user to confirm: no prompt is shown from here, the item stays.
      if (GVariant* dismissed = call(prompt_path.c_str(), kPromptInterface, "Dismiss", nullptr, nullptr))
        g_variant_unref(dismissed);
      g_clear_error(&err.error);
      return finish(std::unexpected(SecretError{
          SecretErrorKind::NoAccess, "Couldn't access platform secure storage: the secret service asks for a prompt"}));
    }
  }
  return finish({});
}

}  // namespace zandrel
