#include "app/unbuilt_specs.h"

namespace quorvel::app {

// Every bound object has its service now; none is left to stand in for.
std::vector<UnbuiltSpec> UnbuiltSpecs() {
  return {};
}

}  // namespace quorvel::app
