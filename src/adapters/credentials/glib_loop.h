// GLibLoop: a thread of our own running a private GLib main context, so that
// libsecret's asynchronous calls have a loop to complete on whether or not the
// process has a window. Work is marshalled onto it with Invoke.
#pragma once

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace quorvel::credentials {

class GLibLoop {
 public:
  GLibLoop();
  // Quits the loop and joins the thread; callbacks still pending are dropped.
  ~GLibLoop();
  GLibLoop(const GLibLoop&) = delete;
  GLibLoop& operator=(const GLibLoop&) = delete;

  // Runs `fn` on the loop thread, where the private context is the
  // thread-default one (so asynchronous calls started there complete there).
  void Invoke(std::function<void()> fn);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace quorvel::credentials
