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

namespace quorvel::bridge {

using Json = nlohmann::ordered_json;

enum class CallStatus {
  Ran,            // the method ran; `body` is its envelope (or null)
  UnknownMethod,  // no such object or method
  BadArguments,   // the arguments are not a JSON array
  Failed,         // the method broke an invariant (threw); nothing to report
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

  // Registering the same (object, method) twice is a programmer error and throws.
  // Register everything before the first call.
  void Register(std::string object, std::string method, Handler handler);

  bool Has(std::string_view object, std::string_view method) const;

  // `arguments` is JSON text; empty (or only white space) means [].
  CallResult Call(std::string_view object, std::string_view method,
                  std::string_view arguments) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler, std::less<>> handlers_;
};

}  // namespace quorvel::bridge
