/*
 * Looks up, reads and stores one secret through libsecret, blocking the caller meanwhile. Each
 * public call builds a Lookup from the item and hands a lambda to with_service, which connects,
 * runs the lambda while a Deadline thread watches the clock, and returns the reply. A lambda fills
 * in the reply only when libsecret set no error; otherwise with_service has reply_for turn the
 * error into an answer.
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::platform {
namespace {

// Cancels a call when its time is up, unless it has ended first.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : watcher_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          // The predicate is also tested before the first sleep, so an end that came before this
          // thread got going is not missed, and a spurious wake-up cancels nothing.
          if (!changed_.wait_for(lock, limit, [this] { return ended_; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      // Under the mutex the flag cannot change between the watcher's test and its sleep; otherwise
      // the notification could be lost and the join would last until the limit.
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_one();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread watcher_;  // declared last: it starts once the rest exists
};

bool is_one_of(const GError* error, GQuark domain, std::initializer_list<int> codes) {
  for (int code : codes)
    if (g_error_matches(error, domain, code)) return true;
  return false;
}

// What an error of the service, or of the way to it, means.
KeyringReply reply_for(const GError* error) {
  KeyringReply reply;
  // A cancellation by Deadline arrives as G_IO_ERROR_CANCELLED, so our own limit and the bus's
  // timeouts give the same answer.
  if (is_one_of(error, G_IO_ERROR, {G_IO_ERROR_CANCELLED, G_IO_ERROR_TIMED_OUT}) ||
      is_one_of(error, G_DBUS_ERROR,
                {G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_TIMEOUT, G_DBUS_ERROR_TIMED_OUT})) {
    reply.answer = KeyringAnswer::silent;
  } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    reply.answer = KeyringAnswer::locked;
  } else if (is_one_of(error, G_DBUS_ERROR,
                       {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                        G_DBUS_ERROR_DISCONNECTED, G_DBUS_ERROR_SPAWN_EXEC_FAILED,
                        G_DBUS_ERROR_SPAWN_FORK_FAILED, G_DBUS_ERROR_SPAWN_CHILD_EXITED,
                        G_DBUS_ERROR_SPAWN_CHILD_SIGNALED, G_DBUS_ERROR_SPAWN_FAILED,
                        G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND})) {
    reply.answer = KeyringAnswer::none;  // nothing on the bus answers for the keyring
  } else {
    reply.answer = KeyringAnswer::failed;
    reply.error = error->message;
  }
  return reply;
}

using Work = std::function<void(SecretService*, GCancellable*, GError**, KeyringReply&)>;

// Runs `work` against a proxy of its own to the Secret Service on the session bus, within
// `limit`. Without a session bus there is no keyring.
KeyringReply with_service(SecretServiceFlags flags, std::chrono::milliseconds limit,
                          const Work& work) {
  GCancellable* cancellable = g_cancellable_new();
  KeyringReply reply;
  {
    // The inner block ends by joining the watcher, which holds a bare pointer to the cancellable,
    // before our reference to it is dropped.
    const Deadline deadline(cancellable, limit);
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error)) {
      g_object_unref(bus);
      SecretService* service =
          secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, flags, cancellable, &error);
      if (service) {
        work(service, cancellable, &error, reply);
        g_object_unref(service);
      }
      // Replaces whatever the work put in the reply, and comes before the error is freed because
      // reply_for reads its message.
      if (error) reply = reply_for(error);
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      reply.answer = KeyringAnswer::silent;
    }  // else: no session bus, no keyring
    g_clear_error(&error);
  }
  g_object_unref(cancellable);
  return reply;
}

// The item's schema and its one attribute, for as long as `item` lives.
struct Lookup {
  // The table has no free functions and, like the schema, borrows the item's strings: the item
  // must stay alive and unchanged as long as this object.
  explicit Lookup(const KeyringItem& item) : attributes(g_hash_table_new(g_str_hash, g_str_equal)) {
    schema.name = item.schema.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    // The other slots stay zero from the member's initialiser, and the null name in the next one
    // ends the list for libsecret.
    schema.attributes[0] = {item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    g_hash_table_insert(attributes, const_cast<char*>(item.attribute.c_str()),
                        const_cast<char*>(item.value.c_str()));
  }
  ~Lookup() { g_hash_table_unref(attributes); }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  SecretSchema schema{};
  GHashTable* attributes;
};

}  // namespace

KeyringReply keyring_find(const KeyringItem& item, std::chrono::milliseconds limit) {
  const Lookup lookup(item);
  return with_service(
      SECRET_SERVICE_NONE, limit,
      [&](SecretService* service, GCancellable* cancellable, GError** error, KeyringReply& reply) {
        // Without the unlock flag this search prompts nobody, and a locked item still counts as
        // found.
        GList* items = secret_service_search_sync(service, &lookup.schema, lookup.attributes,
                                                  SECRET_SEARCH_NONE, cancellable, error);
        // A null list can mean no match or a failure; only the error tells them apart.
        if (*error) return;
        reply.answer = KeyringAnswer::answered;
        reply.found = items != nullptr;
        g_list_free_full(items, g_object_unref);
      });
}

KeyringReply keyring_read(const KeyringItem& item, std::chrono::milliseconds limit) {
  const Lookup lookup(item);
  return with_service(
      SECRET_SERVICE_OPEN_SESSION, limit,
      [&](SecretService* service, GCancellable* cancellable, GError** error, KeyringReply& reply) {
        // Unlocking may prompt the user, and the time the prompt stays open counts against the
        // limit.
        GList* items = secret_service_search_sync(
            service, &lookup.schema, lookup.attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            cancellable, error);
        if (*error) return;
        reply.answer = KeyringAnswer::answered;
        if (items) {
          SecretItem* found = SECRET_ITEM(items->data);
          reply.found = true;
          // The item can still be locked after the search, as when the prompt is dismissed;
          // `found` then stays true beside the locked answer.
          if (secret_item_get_locked(found)) {
            reply.answer = KeyringAnswer::locked;
          } else if (SecretValue* value = secret_item_get_secret(found)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied by length, so a NUL inside the secret does not cut it short, and before the
            // value that owns the bytes is released.
            reply.secret = std::string(bytes, length);
            secret_value_unref(value);
          }
        }
        g_list_free_full(items, g_object_unref);
      });
}

KeyringReply keyring_store(const KeyringItem& item, std::string_view secret,
                           std::chrono::milliseconds limit) {
  const Lookup lookup(item);
  return with_service(
      SECRET_SERVICE_OPEN_SESSION, limit,
      [&](SecretService* service, GCancellable* cancellable, GError** error, KeyringReply& reply) {
        // The length is passed because a string_view need not end in a NUL.
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const gboolean stored = secret_service_store_sync(
            service, &lookup.schema, lookup.attributes, SECRET_COLLECTION_DEFAULT,
            item.label.c_str(), value, cancellable, error);
        secret_value_unref(value);
        if (*error) return;
        // Not stored and no error: the prompt that would have unlocked or made the collection
        // was dismissed.
        reply.answer = stored ? KeyringAnswer::answered : KeyringAnswer::locked;
        reply.found = stored;
      });
}

}  // namespace tarnwick::platform
