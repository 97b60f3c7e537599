/*
 * Tries the narrower mappings first, so a cancelled attachment call gets its own wording before
 * the outgoing mapping sees the error.
 */
#include "bridge/files_failure.h"

#include "bridge/outgoing_failure.h"

namespace quorvel::bridge {

std::optional<accounts::Failure> filesFailure(const Error& err) {
  if (!err) return std::nullopt;
  if (auto failure = attachmentFailure(err)) return failure;
  if (err.Is(Canceled)) return accounts::Failure{"CANCELED", "附件操作已取消。"};
  return outgoingFailure(err);
}

}  // namespace quorvel::bridge
