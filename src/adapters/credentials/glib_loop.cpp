/*
 * Starts a thread that runs a private main context, and returns from the constructor once that
 * loop is turning. Invoke hands work over to it, and the destructor stops the loop, joins the
 * thread, then releases the GLib objects.
 */
#include "adapters/credentials/glib_loop.h"

#include <glib.h>

#include <future>

namespace quorvel::credentials {

GLibLoop::GLibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // The thread borrows this local by reference, so the constructor must wait until the idle
  // callback has fulfilled it.
  std::promise<void> running;
  auto started = running.get_future();
  thread_ = std::thread([this, &running] {
    g_main_context_push_thread_default(context_);
    // An idle source fires only once the loop runs, so a quit from the
    // destructor can never come before g_main_loop_run and be lost.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          static_cast<std::promise<void>*>(data)->set_value();
          return G_SOURCE_REMOVE;
        },
        &running, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

GLibLoop::~GLibLoop() {
  g_main_loop_quit(loop_);
  thread_.join();
  // The thread uses both objects until it ends, so they are released after the join.
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GLibLoop::Invoke(std::function<void()> fn) {
  // Heap-allocated because the call may run after Invoke returns; the destroy notify frees it,
  // also when the context is dropped with the call still queued.
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvel::credentials
