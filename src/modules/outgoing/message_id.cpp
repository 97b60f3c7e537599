#include "modules/outgoing/message_id.h"

namespace quorvel::outgoing {

std::string NewMessageID(std::string_view draftID, SystemTime claimedAt) {
  // "2024-05-06T07:08:09.123456789Z": the digits of the first 19 characters,
  // then the nine of the fraction.
  const std::string stamp = FormatRFC3339Nano(claimedAt);
  std::string id = "<";
  id += draftID;
  id += '-';
  for (std::size_t i = 0; i < 19; ++i) {
    if (stamp[i] >= '0' && stamp[i] <= '9') id += stamp[i];
  }
  id += stamp.substr(19, 10);
  id += '@';
  id += kLocalDomain;
  id += '>';
  return id;
}

}  // namespace quorvel::outgoing
