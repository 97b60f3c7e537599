/*
 * Decodes one positional argument of a call's JSON array through the given reader, telling a
 * missing argument from one that fails to decode.
 */
#include "bridge/arguments.h"

#include "core/json_detail.h"

namespace quorvel::bridge {

Error ReadArgument(const Json& args, std::size_t index,
                   const std::function<void(json::ObjectReader&)>& read) {
  if (!args.is_array() || index >= args.size()) return kMissingArgument;
  if (json::ReadParsed(args[index], read)) return kWrongArgumentType;
  return {};
}

}  // namespace quorvel::bridge
