// A bound object whose service this build does not make yet: it registers
// every method of the object's binding table, waits on its ready gate like
// any bound call, and answers with the object's unavailable error in the
// envelope that method returns. The feature that builds the service replaces
// it with the real object; the page sees the same methods either way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"

namespace quorvel::app {

// What a method returns: an envelope with `data` (null on failure) or an
// envelope with `error` only.
enum class Shape { Data, ErrorOnly };

struct UnbuiltMethod {
  std::string name;
  // The call's deadline while it waits for the gate; nullopt: no deadline.
  std::optional<std::chrono::milliseconds> deadline;
  Shape shape = Shape::Data;
  // When the method maps errors through a table of its own.
  std::function<accounts::Failure(const Error&)> failureOf;
  // False for methods that only look at state of their own, never the service.
  bool gated = true;
};

struct UnbuiltSpec {
  std::string object;
  Error unavailable;
  // The object's failure table for the gate's errors (the unavailable error,
  // cancellation, a passed deadline).
  std::function<std::optional<accounts::Failure>(const Error&)> failureOf;
  std::vector<UnbuiltMethod> methods;
};

// There is no service type behind an unbuilt object.
struct NoService {};

class UnbuiltObject {
 public:
  UnbuiltObject(Context app, UnbuiltSpec spec);
  UnbuiltObject(const UnbuiltObject&) = delete;
  UnbuiltObject& operator=(const UnbuiltObject&) = delete;

  const std::string& name() const { return spec_.object; }
  // Opens the gate without a service: calls answer the unavailable error.
  void Ready() { binding_.Ready(nullptr); }
  // Registers "<object>.<method>" for every method; this object must outlive the table.
  void Register(bridge::DispatchTable& table) const;

 private:
  std::string Call(const UnbuiltMethod& method) const;
  // The method's envelope for `err`.
  std::string Answer(const UnbuiltMethod& method, const Error& err) const;

  UnbuiltSpec spec_;
  bridge::Binding<NoService> binding_;
};

}  // namespace quorvel::app
