#include "bridge/arguments.h"

#include <limits>

namespace quorvel::bridge {

Error FromJSON(const Json& j, std::string& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_string()) return kWrongArgumentType;
  out = j.get_ref<const std::string&>();
  return {};
}

Error FromJSON(const Json& j, bool& out) {
  if (j.is_null()) {
    out = false;
    return {};
  }
  if (!j.is_boolean()) return kWrongArgumentType;
  out = j.get<bool>();
  return {};
}

Error FromJSON(const Json& j, std::int64_t& out) {
  if (j.is_null()) {
    out = 0;
    return {};
  }
  if (j.is_number_integer()) {
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return kWrongArgumentType;
    }
    out = j.get<std::int64_t>();
    return {};
  }
  return kWrongArgumentType;
}

}  // namespace quorvel::bridge
