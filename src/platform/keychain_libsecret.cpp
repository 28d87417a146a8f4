// The keychain over the desktop's Secret Service (libsecret). One generic password per
// (service, account), matched by those two attributes under the program's own schema.
//
// "No such item" is reported only when the service answered a search and found nothing.
// Everything else (no session bus, no Secret Service, a locked keyring that stays locked, a
// secret that cannot be loaded, a call that does not finish within the deadline) is an error:
// the secret store treats "no item" as a first run and empties its directory, so a wrong "not
// found" would destroy every stored key.
#include "platform/keychain.h"

#include "common/bytes.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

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

bool connect_service(ServiceRef& svc, GCancellable* cancellable, GErrorBox& err) {
  svc.s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &err.e);
  return svc.s != nullptr && err.e == nullptr;
}

void wipe_text(std::string& s) noexcept { common::secure_wipe(s.data(), s.capacity()); }

using ReadResult = common::Result<std::optional<std::string>, KeychainError>;
using VoidResult = common::Result<void, KeychainError>;

// One keychain call, shared by the caller and the thread that runs it: whichever lets go last
// frees it, and the secret texts it held are wiped first.
template <class R>
struct Call {
  std::string service, account, data;
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  std::optional<R> result;

  Call(std::string_view s, std::string_view a, std::string_view d = {}) : service(s), account(a), data(d) {}
  ~Call() {
    wipe_text(data);
    if constexpr (std::is_same_v<R, ReadResult>) {
      if (result && result->has_value() && **result) wipe_text(***result);
    }
    g_object_unref(cancellable);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
};

// libsecret's synchronous calls each run a private main loop; one call at a time keeps unlock
// prompts from stacking up. Never freed: a call cut off by its deadline may still hold it while
// the program ends.
std::mutex& libsecret_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Runs `op` on a thread of its own and waits for it until the deadline. A call that is late is
// cancelled (which also dismisses a prompt it waits on) and answers the facility's error; its
// thread ends on its own once libsecret gives up.
template <class R, class Op>
R bounded(std::shared_ptr<Call<R>> call, std::chrono::milliseconds deadline, Op op) {
  try {
    std::thread([call, op] {
      R r = [&] {
        std::lock_guard lock(libsecret_mutex());
        return op(*call);
      }();
      std::lock_guard l(call->mu);
      call->result.emplace(std::move(r));
      call->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return common::fail(KeychainError{"the keychain call could not be started"});
  }
  std::unique_lock l(call->mu);
  if (!call->cv.wait_for(l, deadline, [&] { return call->result.has_value(); })) {
    g_cancellable_cancel(call->cancellable);
    return common::fail(KeychainError{"the keychain did not answer within " +
                                      std::to_string(std::chrono::ceil<std::chrono::seconds>(deadline).count()) + " s"});
  }
  return std::move(*call->result);
}

ReadResult read_item(Call<ReadResult>& c) {
  GErrorBox err;
  ServiceRef svc;
  if (!connect_service(svc, c.cancellable, err)) return common::fail(err.take("the Secret Service cannot be reached"));
  Attributes attrs(c.service, c.account);
  ItemList found;
  found.items = secret_service_search_sync(
      svc.s, schema(), attrs.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), c.cancellable, &err.e);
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

VoidResult write_item(Call<VoidResult>& c) {
  GErrorBox err;
  ServiceRef svc;
  if (!connect_service(svc, c.cancellable, err)) return common::fail(err.take("the Secret Service cannot be reached"));
  Attributes attrs(c.service, c.account);
  ValueRef value;
  value.v = secret_value_new(c.data.data(), static_cast<gssize>(c.data.size()), "text/plain");
  const std::string label = c.service + " (" + c.account + ")";
  // Storing under the same attributes replaces the existing item's secret.
  if (!secret_service_store_sync(svc.s, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value.v,
                                 c.cancellable, &err.e) ||
      err.e != nullptr) {
    return common::fail(err.take("the keychain refused the item"));
  }
  return {};
}

VoidResult remove_item(Call<VoidResult>& c) {
  GErrorBox err;
  ServiceRef svc;
  if (!connect_service(svc, c.cancellable, err)) return common::fail(err.take("the Secret Service cannot be reached"));
  Attributes attrs(c.service, c.account);
  // FALSE without an error means nothing matched: a missing item counts as removed.
  (void)secret_service_clear_sync(svc.s, schema(), attrs.table, c.cancellable, &err.e);
  if (err.e != nullptr) return common::fail(err.take("the keychain could not remove the item"));
  return {};
}

class LibsecretKeychain final : public Keychain {
 public:
  explicit LibsecretKeychain(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  ReadResult read(std::string_view service, std::string_view account) override {
    return bounded(std::make_shared<Call<ReadResult>>(service, account), deadline_, read_item);
  }

  VoidResult write(std::string_view service, std::string_view account, std::string_view data) override {
    return bounded(std::make_shared<Call<VoidResult>>(service, account, data), deadline_, write_item);
  }

  VoidResult remove(std::string_view service, std::string_view account) override {
    return bounded(std::make_shared<Call<VoidResult>>(service, account), deadline_, remove_item);
  }

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<Keychain> make_libsecret_keychain(std::chrono::milliseconds deadline) {
  return std::make_unique<LibsecretKeychain>(deadline);
}

}  // namespace telv::platform
