// The one table of bound methods both shells call: (object, method, JSON array
// of positional arguments) → the envelope's JSON text. Bound objects register
// their methods once at start; calls may then come from any number of threads.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace quorvel::bridge {

using Json = nlohmann::ordered_json;

enum class CallStatus {
  Ran,            // the method ran; `body` is its envelope (or null)
  UnknownMethod,  // no such object or method
  BadArguments,   // the arguments are not a JSON array
  Failed,         // the method threw and has no fallback (or that threw too)
};

struct CallResult {
  CallStatus status;
  std::string body;  // the handler's JSON text when status is Ran
};

class DispatchTable {
 public:
  // Receives the positional arguments (always an array) and returns the
  // envelope's JSON text, or "null" for fire-and-forget methods. Runs on the
  // caller's thread and may block up to the method's deadline.
  using Handler = std::function<std::string(const Json& args)>;
  // The method's envelope for an error: its empty data and the object's
  // failure for `err`. A call whose handler throws answers with it, given
  // Unexpected (core/unexpected.h), so no exception leaves a bound call.
  using Fallback = std::function<std::string(const Error& err)>;

  // Registering the same (object, method) twice is a programmer error and throws.
  // Register everything before the first call.
  void Register(std::string object, std::string method, Handler handler, Fallback fallback = {});

  bool Has(std::string_view object, std::string_view method) const;

  // `arguments` is JSON text; empty (or only white space) means [].
  CallResult Call(std::string_view object, std::string_view method,
                  std::string_view arguments) const;

 private:
  struct Method {
    Handler handler;
    Fallback fallback;
  };
  std::map<std::pair<std::string, std::string>, Method, std::less<>> handlers_;
};

}  // namespace quorvel::bridge
