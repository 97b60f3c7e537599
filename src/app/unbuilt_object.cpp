/*
 * Answers calls to an object that has no service: a gated method first waits at the gate, then an
 * error is turned into the envelope that the method's shape asks for.
 */
#include "app/unbuilt_object.h"

#include <nlohmann/json.hpp>

#include "bridge/envelope.h"

namespace quorvel::app {

// spec_ is declared before binding_ and so is filled first; binding_ reads the unavailable error
// from the member, as the parameter has been moved from.
UnbuiltObject::UnbuiltObject(Context app, UnbuiltSpec spec)
    : spec_(std::move(spec)), binding_(std::move(app), spec_.unavailable) {}

void UnbuiltObject::Register(bridge::DispatchTable& table) const {
  for (const auto& method : spec_.methods) {
    // The handlers keep references to elements of spec_.methods, so that vector must not change
    // after registration.
    table.Register(
        spec_.object, method.name, [this, &method](const bridge::Json&) { return Call(method); },
        [this, &method](const Error& err) { return Answer(method, err); });
  }
}

std::string UnbuiltObject::Call(const UnbuiltMethod& method) const {
  // There is never a service here, so every call ends in a failure.
  Error err = spec_.unavailable;
  if (method.gated) {
    Context ctx = binding_.app();
    CancelFunc cancel;
    if (method.deadline) std::tie(ctx, cancel) = binding_.Deadline(*method.deadline);
    auto entered = binding_.Enter(ctx);
    cancel();
    if (!entered) err = entered.error();
  }
  return Answer(method, err);
}

std::string UnbuiltObject::Answer(const UnbuiltMethod& method, const Error& err) const {
  std::optional<accounts::Failure> failure =
      method.failureOf ? std::optional<accounts::Failure>(method.failureOf(err))
                       : spec_.failureOf(err);
  if (method.shape == Shape::ErrorOnly) {
    return "{\"error\":" + bridge::Dump(bridge::FailureJson(failure)) + "}";
  }
  return bridge::EnvelopeText("null", failure);
}

}  // namespace quorvel::app
