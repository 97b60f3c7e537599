// The binding tables of the bound objects whose services are not built yet:
// each object's methods, deadlines, result shapes and unavailable error.
#pragma once

#include <atomic>
#include <vector>

#include "app/unbuilt_object.h"

namespace quorvel::app {

// In registration order, after Mailbox. `editorOpen` is the composer flag that
// Outgoing.EditorOpen stores and the close hook and restart read.
std::vector<UnbuiltSpec> UnbuiltSpecs(std::atomic<bool>& editorOpen);

}  // namespace quorvel::app
