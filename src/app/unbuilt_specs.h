// The binding tables of the bound objects whose services are not built yet:
// each object's methods, deadlines, result shapes and unavailable error.
#pragma once

#include <vector>

#include "app/unbuilt_object.h"

namespace quorvel::app {

// In registration order, after Mailbox.
std::vector<UnbuiltSpec> UnbuiltSpecs();

}  // namespace quorvel::app
