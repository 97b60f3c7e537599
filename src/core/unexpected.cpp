/*
 * Rethrows the current exception to sort it by type.
 */
#include "core/unexpected.h"

#include <exception>

namespace quorvel {

Error CurrentException() noexcept {
  // The outer try catches a throw from Wrap itself, which noexcept would turn into termination.
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      return Error::Wrap(e.what(), Unexpected);
    }
  } catch (...) {
    return Unexpected;
  }
}

}  // namespace quorvel
