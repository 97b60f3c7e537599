#include "app/unbuilt_specs.h"

#include "bridge/unavailable.h"

namespace quorvel::app {

namespace {

using accounts::Failure;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::optional<Failure> SharedFailure(const Error& err) {
  return accounts::FailureOf(err);
}

UnbuiltMethod Data(std::string name, std::optional<milliseconds> deadline) {
  UnbuiltMethod method;
  method.name = std::move(name);
  method.deadline = deadline;
  return method;
}

UnbuiltMethod ErrorOnly(std::string name, std::optional<milliseconds> deadline) {
  UnbuiltMethod method = Data(std::move(name), deadline);
  method.shape = Shape::ErrorOnly;
  return method;
}

}  // namespace

std::vector<UnbuiltSpec> UnbuiltSpecs() {
  std::vector<UnbuiltSpec> specs;
  specs.push_back({"Microsoft",
                   kAccountDisconnected,
                   SharedFailure,
                   {Data("Start", seconds(10)), Data("Status", seconds(10)),
                    ErrorOnly("OpenBrowser", seconds(10)), ErrorOnly("Cancel", seconds(10))}});

  return specs;
}

}  // namespace quorvel::app
