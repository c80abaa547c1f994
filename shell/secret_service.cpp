/*
 * Stores, looks up and clears profile secrets through libsecret's asynchronous calls, and turns
 * each outcome into one answer on the caller's Responder. A request moves its Responder to the
 * heap, libsecret carries the pointer, and the completion callback takes it back and answers. The
 * callbacks need a running GLib main loop: browser mode starts one on a thread of its own before
 * handing out the store.
 */
#include "secret_service.h"

#include <libsecret/secret.h>

#include <mutex>
#include <thread>

#include "serve.h"
#include "shell_error.h"

namespace ravlin::shell {

namespace {

// The two attributes together identify a secret, so store, lookup and remove must pass the same
// names and end their list with nullptr. The entry with a null name ends the schema's own list.
const SecretSchema kSchema = {
    "com.ravlin.desktop.ClusterSecret",
    SECRET_SCHEMA_NONE,
    {{"profileId", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Takes the GError; the text never carries the secret itself.
Error unavailable(GError* error) {
  // The message is copied before g_clear_error frees the GError that owns it.
  std::string reason = error ? error->message : "unknown error";
  g_clear_error(&error);
  return coded(fail("Secret store unavailable: " + reason), "secret_store_unavailable",
               for_reason(reason));
}

// A C callback can carry only a raw pointer. Ownership passes to the callback, whose unique_ptr
// deletes the Responder on every return path.
Responder* hold(Responder respond) { return new Responder(std::move(respond)); }

}  // namespace

void SecretServiceStore::store(const std::string& profile_id, const std::string& field,
                               const std::string& value, Responder respond) {
  // The label is what keyring programs display; lookups go by the attributes.
  std::string label = "Ravlin cluster " + profile_id + " " + field;
  secret_password_store(
      &kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error)) return (*respond)(unavailable(error));
        (*respond)(Json(nullptr));
      },
      hold(std::move(respond)), "profileId", profile_id.c_str(), "field", field.c_str(), nullptr);
}

void SecretServiceStore::lookup(const std::string& profile_id, const std::string& field,
                                Responder respond) {
  secret_password_lookup(
      &kSchema, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_finish(result, &error);
        // A null secret has two meanings, so the error is tested first: without one, null says
        // that nothing is stored and is answered as JSON null.
        if (error) return (*respond)(unavailable(error));
        if (!secret) return (*respond)(Json(nullptr));
        Json value = std::string(secret);
        // The value has been copied by now; libsecret's own buffer is wiped as it is freed.
        secret_password_free(secret);
        (*respond)(std::move(value));
      },
      hold(std::move(respond)), "profileId", profile_id.c_str(), "field", field.c_str(), nullptr);
}

void SecretServiceStore::remove(const std::string& profile_id, const std::string& field,
                                Responder respond) {
  secret_password_clear(
      &kSchema, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
        GError* error = nullptr;
        // False without an error only means nothing was stored.
        if (!secret_password_clear_finish(result, &error) && error)
          return (*respond)(unavailable(error));
        (*respond)(Json(nullptr));
      },
      hold(std::move(respond)), "profileId", profile_id.c_str(), "field", field.c_str(), nullptr);
}

std::shared_ptr<SecretStore> browser_mode_secret_store() {
  // libsecret answers on the default main context; outside the window nothing else iterates
  // it, so a thread of its own does, for the rest of the process.
  static std::once_flag once;
  // Later calls get a new store but share this one loop.
  std::call_once(once, [] {
    std::thread([] {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
  });
  return std::make_shared<SecretServiceStore>();
}

}  // namespace ravlin::shell
