// The keychain over the desktop's Secret Service (libsecret). One generic password per
// (service, account), matched by those two attributes under the program's own schema.
//
// "No such item" is reported only when the service answered a search and found nothing.
// Everything else (no session bus, no Secret Service, a locked keyring that stays locked, a
// secret that cannot be loaded) is an error: the secret store treats "no item" as a first run
// and empties its directory, so a wrong "not found" would destroy every stored key.
#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>
#include <string>

namespace telv::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "dev.ostrevane.telv.GenericPassword";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Owners for the GLib objects of one call.
struct GErrorBox {
  GError* e = nullptr;
  ~GErrorBox() {
    if (e != nullptr) g_error_free(e);
  }
  KeychainError take(const char* fallback) const {
    return KeychainError{e != nullptr && e->message != nullptr ? std::string(e->message) : std::string(fallback)};
  }
};

struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

struct ServiceRef {
  SecretService* s = nullptr;
  ~ServiceRef() {
    if (s != nullptr) g_object_unref(s);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() {
    if (items != nullptr) g_list_free_full(items, g_object_unref);
  }
};

struct ValueRef {
  SecretValue* v = nullptr;
  ~ValueRef() {
    if (v != nullptr) secret_value_unref(v);
  }
};

class LibsecretKeychain final : public Keychain {
 public:
  common::Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                 std::string_view account) override {
    std::lock_guard lock(mu_);
    GErrorBox err;
    ServiceRef svc;
    if (!connect(svc, err)) return common::fail(err.take("the Secret Service cannot be reached"));
    Attributes attrs(service, account);
    ItemList found;
    found.items = secret_service_search_sync(
        svc.s, schema(), attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &err.e);
    if (err.e != nullptr) return common::fail(err.take("the keychain search failed"));
    if (found.items == nullptr) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>(found.items->data);
    // An item that stays locked after the unlock request exists: it is not "no such item".
    if (secret_item_get_locked(item)) return common::fail(KeychainError{"the keyring holding the item is locked"});
    ValueRef value;
    value.v = secret_item_get_secret(item);
    if (value.v == nullptr) return common::fail(KeychainError{"the item's secret could not be loaded"});
    gsize len = 0;
    const gchar* data = secret_value_get(value.v, &len);
    return std::optional<std::string>(std::string(data != nullptr ? data : "", data != nullptr ? len : 0));
  }

  common::Result<void, KeychainError> write(std::string_view service, std::string_view account,
                                            std::string_view data) override {
    std::lock_guard lock(mu_);
    GErrorBox err;
    ServiceRef svc;
    if (!connect(svc, err)) return common::fail(err.take("the Secret Service cannot be reached"));
    Attributes attrs(service, account);
    ValueRef value;
    value.v = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    // Storing under the same attributes replaces the existing item's secret.
    if (!secret_service_store_sync(svc.s, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value.v,
                                   nullptr, &err.e) ||
        err.e != nullptr) {
      return common::fail(err.take("the keychain refused the item"));
    }
    return {};
  }

  common::Result<void, KeychainError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    GErrorBox err;
    ServiceRef svc;
    if (!connect(svc, err)) return common::fail(err.take("the Secret Service cannot be reached"));
    Attributes attrs(service, account);
    // FALSE without an error means nothing matched: a missing item counts as removed.
    (void)secret_service_clear_sync(svc.s, schema(), attrs.table, nullptr, &err.e);
    if (err.e != nullptr) return common::fail(err.take("the keychain could not remove the item"));
    return {};
  }

 private:
  static bool connect(ServiceRef& svc, GErrorBox& err) {
    svc.s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    return svc.s != nullptr && err.e == nullptr;
  }

  // libsecret's synchronous calls each run a private main loop; one call at a time keeps
  // unlock prompts from stacking up.
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<Keychain> make_libsecret_keychain() { return std::make_unique<LibsecretKeychain>(); }

}  // namespace telv::platform
