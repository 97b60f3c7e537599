// Error values: empty means success. An error is a code sentinel, a message,
// a wrap (context text + cause), a join of several causes, or a typed payload.
// Codes are compared by identity (Is), never by text; payloads are found with As.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A code sentinel. Declare each one once as `inline constexpr Code kName{"NAME"};`:
// identity is the object's address, the text is what the error prints.
struct Code {
  std::string_view text;
};

class Error;

// Base of typed error payloads (CustomFailure, CredentialFailure, ...).
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  virtual std::string Text() const = 0;
  // The cause this payload stands for, seen by Is and As (empty for none).
  virtual Error Unwrap() const;
};

class Error {
 public:
  Error() noexcept = default;
  // Implicit, so that `return kNotFound;` reads naturally.
  Error(const Code& code);  // NOLINT(google-explicit-constructor)

  static Error Message(std::string text);
  // Text "context: cause"; an empty cause stays empty.
  static Error Wrap(std::string context, Error cause);
  // Empty members are dropped; none left → success; one left → that error.
  static Error Join(std::vector<Error> errors);
  template <class T, class... Args>
  static Error Typed(Args&&... args) {
    return FromPayload(std::make_shared<const T>(std::forward<Args>(args)...));
  }
  static Error FromPayload(std::shared_ptr<const ErrorPayload> payload);

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // Walks wraps, joins and payload causes.
  bool Is(const Code& code) const;
  // The first payload of type T found in a depth-first walk, or null. The
  // pointer lives as long as this error (or a copy of it) does.
  template <class T>
  const T* As() const {
    const T* found = nullptr;
    Visit([&found](const ErrorPayload& payload) {
      found = dynamic_cast<const T*>(&payload);
      return found != nullptr;
    });
    return found;
  }

  std::string Text() const;
  // The sentinel when this error is exactly a code (not wrapped), else null.
  const Code* code() const noexcept;

  struct Node;

 private:
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  template <class F>
  bool Visit(F&& onPayload) const {
    return VisitPayloads(
        [](void* closure, const ErrorPayload& payload) {
          return (*static_cast<F*>(closure))(payload);
        },
        &onPayload);
  }
  bool VisitPayloads(bool (*fn)(void*, const ErrorPayload&), void* closure) const;

  std::shared_ptr<const Node> node_;
};

inline Error Wrap(std::string context, Error cause) {
  return Error::Wrap(std::move(context), std::move(cause));
}

// Cancellation and deadline expiry of a Context.
inline constexpr Code Canceled{"context canceled"};
inline constexpr Code DeadlineExceeded{"context deadline exceeded"};

}  // namespace quorvel
