// The failure record of the mailbox results: the same JSON form, {code,
// message}, as the account module's record, kept apart because the mailbox
// maps errors through its own table.
#pragma once

#include <string>

namespace quorvel::bridge {

struct Failure {
  std::string Code;
  std::string Message;

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace quorvel::bridge
