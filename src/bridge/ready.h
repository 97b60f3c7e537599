// The ready gate every bound object passes before calling its service: the
// application's token, a one-shot gate, the service (absent until start-up
// hands it over, and for good when start-up could not build it) and the error
// the object answers with when the gate opened without a service.
#pragma once

#include <memory>
#include <utility>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"

namespace quorvel::bridge {

template <class S>
class Binding {
 public:
  Binding(Context app, Error unavailable)
      : app_(std::move(app)), unavailable_(std::move(unavailable)) {}
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  // Hands over the service (null when it was not built) and opens the gate.
  // Only the first call counts: the service is written once, before the gate
  // opens, and only read afterwards, so readers need no lock.
  void Ready(std::shared_ptr<S> service) {
    once_.Do([&] {
      service_ = std::move(service);
      gate_.Open();
    });
  }

  // A call's own context: derived from the application's token, so shutdown
  // ends it, and ending after `timeout`. Cancel it when the call returns.
  std::pair<Context, CancelFunc> Deadline(Context::Clock::duration timeout) const {
    return WithTimeout(app_, timeout);
  }

  // Waits for the gate within `ctx`. The context's error when it ends first
  // (or has already ended: calls after shutdown are cancelled), the
  // unavailable error when the gate opened without a service.
  Result<std::shared_ptr<S>> Enter(const Context& ctx) const {
    if (Error err = Pass(ctx)) return err;
    if (!service_) return unavailable_;
    return service_;
  }

  // Only the gate: empty once it is open, else the context's error. What
  // Ready's caller wrote before Ready is visible afterwards.
  Error Pass(const Context& ctx) const {
    if (Error err = ctx.Err()) return err;
    return gate_.Wait(ctx);
  }

  const Context& app() const { return app_; }

 private:
  Context app_;
  Error unavailable_;
  Gate gate_;
  Once once_;
  std::shared_ptr<S> service_;
};

}  // namespace quorvel::bridge
