/*
 * Finds the handler for an object and method name, checks and parses the argument text, and runs
 * the handler so that its exceptions end as an answer or a status. Register fills the map without
 * a lock while Has and Call read it, which is why registration must be complete before calls come
 * from other threads.
 */
#include "bridge/dispatch.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/unexpected.h"

namespace quorvel::bridge {
namespace {

// Arguments are records a few levels deep. The parser recurses per level, so
// deeper text is refused before it is parsed rather than risking the stack.
constexpr std::size_t kMaxArgumentDepth = 64;

// Counts open brackets outside strings, so "[[" within quotes adds nothing. 64 levels pass and the
// 65th is refused. The text need not be valid JSON here; the parser judges that.
bool WithinDepth(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxArgumentDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers stop at zero, because depth is unsigned and would wrap to a huge value.
      --depth;
    }
  }
  return true;
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

void DispatchTable::Register(std::string object, std::string method, Handler handler,
                             Fallback fallback) {
  auto [it, inserted] = handlers_.emplace(std::make_pair(std::move(object), std::move(method)),
                                          Method{std::move(handler), std::move(fallback)});
  if (!inserted) {
    // The names are read from the entry in the map, as the parameters have been moved from.
    throw std::logic_error("bound method registered twice: " + it->first.first + "." +
                           it->first.second);
  }
}

bool DispatchTable::Has(std::string_view object, std::string_view method) const {
  return handlers_.find(std::make_pair(std::string(object), std::string(method))) !=
         handlers_.end();
}

CallResult DispatchTable::Call(std::string_view object, std::string_view method,
                               std::string_view arguments) const {
  auto it = handlers_.find(std::make_pair(std::string(object), std::string(method)));
  if (it == handlers_.end()) return {CallStatus::UnknownMethod, {}};

  Json args = Json::array();
  if (!Blank(arguments)) {
    if (!WithinDepth(arguments)) return {CallStatus::BadArguments, {}};
    // Malformed text gives a discarded value instead of an exception; that is not an array, so it
    // ends as BadArguments too.
    args = Json::parse(arguments, nullptr, /*allow_exceptions=*/false);
    if (!args.is_array()) return {CallStatus::BadArguments, {}};
  }
  const Method& called = it->second;
  try {
    return {CallStatus::Ran, called.handler(args)};
  } catch (...) {
    Error err = CurrentException();
    if (called.fallback) {
      try {
        return {CallStatus::Ran, called.fallback(err)};
      } catch (...) {
        // Nothing is left to answer with.
      }
    }
    return {CallStatus::Failed, {}};
  }
}

}  // namespace quorvel::bridge
