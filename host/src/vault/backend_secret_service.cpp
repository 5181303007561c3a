#include "vault/backend_secret_service.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/identity.h"
#include "platform/glib_owners.h"

namespace vantrell::vault {
namespace {

// Owners for libsecret's own handles and for lists of objects; GLib's come from glib_owners.h.
using SecretValuePtr = std::unique_ptr<SecretValue, GReleaser<secret_value_unref>>;

struct ObjectListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

constexpr const char* kTargetKey =
    "target_key";  // the target name in upper case: what lookups match
constexpr const char* kTarget = "target";
constexpr const char* kType = "type";
constexpr const char* kUser = "user";

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"co.vantrell.uploader.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {kTargetKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {kTarget, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {kType, SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                           {kUser, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// The Credential Manager compares target names without regard to case; Secret Service attributes
// match exactly, so every item also carries a case-folded copy to look up by. Upper case, one
// character for one, as Windows folds.
std::string fold_case(std::string_view text) {
  std::string source(text);
  if (!g_utf8_validate(source.data(), static_cast<gssize>(source.size()), nullptr)) return source;
  std::string folded;
  folded.reserve(source.size());
  for (const char* p = source.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    char utf8[6];
    const gint length = g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(p)), utf8);
    folded.append(utf8, static_cast<std::size_t>(length));
  }
  return folded;
}

GHashTablePtr attributes(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  GHashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : pairs) {
    g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.c_str()));
  }
  return table;
}

GHashTablePtr lookup_attributes(std::string_view target_name, std::uint32_t type) {
  return attributes({{kTargetKey, fold_case(target_name)}, {kType, std::to_string(type)}});
}

bool is_transport_error(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

// A Secret Service failure as a Credential Manager error: what keeps us from the store is "no
// logon session" (the message then says we could not access it); the rest is a plain failure.
Error to_error(const GErrorPtr& error) {
  const bool access = g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                      is_transport_error(error.get());
  return fail(error->message, access ? kErrorNoSuchLogonSession : kErrorGenFailure);
}

Error not_found() { return fail("No matching item in the Secret Service", kErrorNotFound); }

// Connects and makes sure the default collection is unlocked, asking the desktop to unlock it when
// it is not: a locked collection otherwise looks empty and refuses writes.
Result<GObjectPtr<SecretService>> connect() {
  GError* raw = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!service) return fail(error->message, kErrorNoSuchLogonSession);

  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  error.reset(raw);
  if (error) return fail(error->message, kErrorNoSuchLogonSession);
  if (!collection || !secret_collection_get_locked(collection.get())) return service;

  GList* locked = g_list_append(nullptr, collection.get());
  const gint unlocked = secret_service_unlock_sync(service.get(), locked, nullptr, nullptr, &raw);
  g_list_free(locked);
  error.reset(raw);
  if (error) return fail(error->message, kErrorNoSuchLogonSession);
  if (unlocked == 0) {
    gchar* label = secret_collection_get_label(collection.get());
    std::string text = std::string("The keyring '") + (label ? label : "") + "' is locked";
    g_free(label);
    return fail(text, kErrorNoSuchLogonSession);
  }
  return service;
}

Status write_item(const Credential& credential, const SecretBytes& blob) {
  auto service = connect();
  if (!service) return service.error();

  const std::string type = std::to_string(credential.type);
  GHashTablePtr item_attributes = attributes({{kTargetKey, fold_case(credential.target_name)},
                                              {kTarget, credential.target_name},
                                              {kType, type},
                                              {kUser, credential.user_name}});
  const std::string label =
      std::string(identity::kProductName) + " (" +
      (credential.user_name.empty() ? credential.target_name : credential.user_name) + ")";
  // libsecret copies the bytes into its own memory, which it wipes.
  SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                                        static_cast<gssize>(blob.size()),
                                        "application/octet-stream"));
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_sync(service->get(), schema(), item_attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    value.get(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!stored) return to_error(error);

  // Storing replaced an item with exactly these attributes. One spelt in another case, or with
  // another user name, is the same credential to the Credential Manager: remove it. A failure here
  // leaves a duplicate behind but the write has happened, so it is not reported.
  GHashTablePtr same = lookup_attributes(credential.target_name, credential.type);
  ObjectListPtr items(secret_service_search_sync(service->get(), schema(), same.get(),
                                                 SECRET_SEARCH_ALL, nullptr, &raw));
  error.reset(raw);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    GHashTablePtr found(secret_item_get_attributes(item));
    const auto* target = static_cast<const char*>(g_hash_table_lookup(found.get(), kTarget));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(found.get(), kUser));
    if ((target && credential.target_name == target) && (user && credential.user_name == user)) {
      continue;
    }
    secret_item_delete_sync(item, nullptr, nullptr);
  }
  return Unit{};
}

Result<SecretBytes> read_item(const std::string& target_name, std::uint32_t type) {
  auto service = connect();
  if (!service) return service.error();
  GHashTablePtr query = lookup_attributes(target_name, type);
  GError* raw = nullptr;
  SecretValuePtr value(
      secret_service_lookup_sync(service->get(), schema(), query.get(), nullptr, &raw));
  GErrorPtr error(raw);
  if (error) return to_error(error);
  if (!value) return not_found();
  gsize length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return SecretBytes(bytes, bytes + length);
}

Status remove_item(const std::string& target_name, std::uint32_t type) {
  auto service = connect();
  if (!service) return service.error();
  GHashTablePtr query = lookup_attributes(target_name, type);
  GError* raw = nullptr;
  const gboolean removed =
      secret_service_clear_sync(service->get(), schema(), query.get(), nullptr, &raw);
  GErrorPtr error(raw);
  if (error) return to_error(error);
  if (!removed) return not_found();
  return Unit{};
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  explicit SecretServiceBackend(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  Status write(const Credential& credential) override {
    // The call may outlive this one, so it owns copies of what it needs.
    Credential copy = credential;
    auto blob = std::make_shared<SecretBytes>(credential.blob.begin(), credential.blob.end());
    copy.blob = {};
    return within_limit<Unit>([copy = std::move(copy), blob] { return write_item(copy, *blob); });
  }

  Result<SecretBytes> read(std::string_view target_name, std::uint32_t type) override {
    return within_limit<SecretBytes>(
        [target = std::string(target_name), type] { return read_item(target, type); });
  }

  Status remove(std::string_view target_name, std::uint32_t type) override {
    return within_limit<Unit>(
        [target = std::string(target_name), type] { return remove_item(target, type); });
  }

 private:
  // Runs `call` on a thread of its own and waits at most the time limit for it. A cancellable
  // does not reliably stop a call that waits on a prompt or a silent service, so a call that runs
  // out of time is left to finish by itself; the state it shares is kept alive until then.
  template <typename T>
  Result<T> within_limit(std::function<Result<T>()> call) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
      std::thread([shared, call = std::move(call)] {
        Result<T> result = call();
        std::lock_guard guard(shared->mutex);
        shared->result.emplace(std::move(result));
        shared->done.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      return fail(std::string("cannot start a thread: ") + error.what(), kErrorGenFailure);
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, time_limit_, [&] { return shared->result.has_value(); })) {
      return fail("The Secret Service did not answer within " + duration_text(time_limit_),
                  kErrorNoSuchLogonSession);
    }
    return std::move(*shared->result);
  }

  std::chrono::milliseconds time_limit_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend(
    std::chrono::milliseconds time_limit) {
  return std::make_unique<SecretServiceBackend>(time_limit);
}

std::unique_ptr<CredentialBackend> make_platform_backend() { return make_secret_service_backend(); }

}  // namespace vantrell::vault
