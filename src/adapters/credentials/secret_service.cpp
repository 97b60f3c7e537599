/*
 * Makes libsecret's asynchronous calls look synchronous. Store, Lookup and Clear each build a
 * shared Call, give it a finish function and pass a starter to Run, which launches it on the GLib
 * loop thread and blocks the caller until OnReady reports completion or time runs out. The Call
 * carries the result back across the threads. Since completion needs the loop thread, these
 * methods must not be called from it: the wait would block the very loop it depends on.
 */
#include "adapters/credentials/secret_service.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/codes.h"

namespace quorvel::credentials {
namespace {

// DONT_MATCH_NAME makes lookups go by the attributes without comparing the schema's name. The null
// entry ends the attribute list.
const SecretSchema kCredentialSchema = {
    "org.quorvel.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

const SecretSchema kDataProtectionSchema = {
    "org.quorvel.DataProtection",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

const SecretSchema* SchemaOf(Schema schema) {
  return schema == Schema::kCredential ? &kCredentialSchema : &kDataProtectionSchema;
}

// The table owns copies of the key and the value and frees them itself; the caller owns one
// reference to the table and must drop it.
GHashTable* AttributesOf(Schema schema, const std::string& value) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup(SchemaOf(schema)->attributes[0].name),
                      g_strdup(value.c_str()));
  return attributes;
}

Error Unavailable(std::string why) {
  return Wrap("secret service: " + std::move(why), kCredentialUnavailable);
}

// One asynchronous call. It is shared between the waiting caller and the
// completion callback, so a caller that gives up early leaves nothing dangling.
struct Call {
  Call() : cancellable(g_cancellable_new()) {}
  // Runs when the last holder lets go, which after an abandoned wait is usually the completion
  // callback. A result that arrives too late is therefore still freed.
  ~Call() {
    g_object_unref(cancellable);
    if (error != nullptr) g_error_free(error);
    if (value != nullptr) secret_value_unref(value);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable;
  // Runs on the loop thread with the call's result.
  std::function<void(GAsyncResult*, Call&)> finish;
  // Guards done. The finish function fills error and value before done is set under this lock, so
  // a waiter that sees done as true also sees the result.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  GError* error = nullptr;
  SecretValue* value = nullptr;
};

// Runs on the loop thread when libsecret completes, including after a cancel. The data pointer is
// a heap-allocated shared_ptr that keeps the Call alive through the notify; it is deleted last
// because that may destroy the Call.
void OnReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* ref = static_cast<std::shared_ptr<Call>*>(data);
  Call& call = **ref;
  call.finish(result, call);
  {
    std::lock_guard lock(call.mu);
    call.done = true;
  }
  call.cv.notify_all();
  delete ref;
}

using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts the call on the loop and waits for it under the smaller of the
// context's deadline and kMaxCallTime. Running into our own bound is the
// service's failure (CREDENTIAL_UNAVAILABLE), not the caller's time-out.
Error Run(const Context& ctx, GLibLoop& loop, const std::shared_ptr<Call>& call, Starter start) {
  if (Error err = ctx.Err()) return err;
  auto bound = std::chrono::duration_cast<Context::Clock::duration>(SecretService::kMaxCallTime);
  bool contextBound = false;
  // On a tie the context counts as the tighter bound, so the result is the caller's time-out.
  // Without a context deadline, kMaxCallTime applies.
  if (auto remaining = ctx.Remaining(); remaining && *remaining <= bound) {
    // A deadline that has just passed gives a negative remainder, which is raised to zero.
    bound = std::max(*remaining, Context::Clock::duration::zero());
    contextBound = true;
  }
  const auto deadline = Context::Clock::now() + bound;
  // Ending the context cancels the operation; the callback then still arrives, sets done and wakes
  // the wait below early.
  AfterFuncHandle hook = AfterFunc(ctx, [call] { g_cancellable_cancel(call->cancellable); });
  loop.Invoke([call, start = std::move(start)] {
    // OnReady deletes this extra reference, so a starter has to launch exactly one asynchronous
    // call with the callback and data it is given.
    start(call->cancellable, &OnReady, new std::shared_ptr<Call>(call));
  });
  bool finished;
  {
    std::unique_lock lock(call->mu);
    // The predicate covers spurious wake-ups and a call that completed before the wait began.
    finished = call->cv.wait_until(lock, deadline, [&] { return call->done; });
  }
  hook.Stop();
  // Nobody will read the result any more, so the operation is told to stop; its callback releases
  // the Call later.
  if (!finished) g_cancellable_cancel(call->cancellable);
  // The context is asked before the result is looked at, so a cancelled caller gets its own error
  // instead of a service error caused by the cancel. A store or clear may nevertheless have taken
  // effect.
  if (Error err = ctx.Err()) return err;
  if (!finished) {
    // The wait can end at the deadline slightly before the context itself reports it.
    if (contextBound) return DeadlineExceeded;
    return Unavailable("no answer in time");
  }
  if (call->error != nullptr) return Unavailable(call->error->message);
  return {};
}

}  // namespace

Error SecretService::Store(const Context& ctx, Schema schema, std::string_view attribute,
                           std::string_view label, std::string_view secret) {
  auto call = std::make_shared<Call>();
  call->finish = [](GAsyncResult* result, Call& c) {
    secret_password_store_finish(result, &c.error);
  };
  // secret_value_new copies the bytes into the library's non-pageable memory.
  std::shared_ptr<SecretValue> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                       "application/octet-stream"),
      secret_value_unref);
  // The starter may run after a caller that gave up has returned, so it owns copies of the strings
  // and shares the value; captured views could dangle by then.
  return Run(ctx, loop_, call,
             [schema, value, attribute = std::string(attribute), label = std::string(label)](
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
               GHashTable* attributes = AttributesOf(schema, attribute);
               // An item in the collection with the same attributes is updated, so storing again
               // replaces the old secret.
               secret_password_storev_binary(SchemaOf(schema), attributes,
                                             SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                             cancellable, callback, data);
               // Drops our reference right after the start; the library keeps what it needs for
               // the running call.
               g_hash_table_unref(attributes);
             });
}

Result<std::optional<std::string>> SecretService::Lookup(const Context& ctx, Schema schema,
                                                         std::string_view attribute) {
  auto call = std::make_shared<Call>();
  call->finish = [](GAsyncResult* result, Call& c) {
    c.value = secret_password_lookup_binary_finish(result, &c.error);
  };
  Error err =
      Run(ctx, loop_, call,
          [schema, attribute = std::string(attribute)](
              GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            GHashTable* attributes = AttributesOf(schema, attribute);
            secret_password_lookupv(SchemaOf(schema), attributes, cancellable, callback, data);
            g_hash_table_unref(attributes);
          });
  if (err) return err;
  std::lock_guard lock(call->mu);
  // No value and no error means that nothing matched. It is returned as an empty optional within a
  // success, which lets ReadKey tell a missing key from a failing service.
  if (call->value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(call->value, &length);
  // Built from pointer and length, so binary secrets with zero bytes survive. This is an ordinary
  // string copy outside the library's protected memory, and wiping it is up to the caller, as
  // ReadKey does.
  std::optional<std::string> secret(std::in_place, bytes, length);
  return secret;
}

Error SecretService::Clear(const Context& ctx, Schema schema, std::string_view attribute) {
  auto call = std::make_shared<Call>();
  call->finish = [](GAsyncResult* result, Call& c) {
    // FALSE without an error means nothing matched, which is success here.
    secret_password_clear_finish(result, &c.error);
  };
  // As in Store, the attribute is copied because the starter can outlive this call.
  return Run(ctx, loop_, call,
             [schema, attribute = std::string(attribute)](
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
               GHashTable* attributes = AttributesOf(schema, attribute);
               secret_password_clearv(SchemaOf(schema), attributes, cancellable, callback, data);
               g_hash_table_unref(attributes);
             });
}

}  // namespace quorvel::credentials
