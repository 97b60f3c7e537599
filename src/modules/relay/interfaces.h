// What the relay service needs: the instance's HTTPS JSON API (the API
// interface, made by the relay client adapter) and the protected store that
// keeps one device session per connection identifier.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::relay {

// Decodes a 2xx JSON answer; a decoding error it records is MESSAGE_INVALID.
using Reader = std::function<void(json::ObjectReader&)>;

// The API's largest JSON answer.
inline constexpr std::size_t kMaxAnswer = 16 * 1024 * 1024;

class API {
 public:
  virtual ~API() = default;
  // One request to origin + path (which must begin with "/api/"); `accessToken`
  // empty sends no bearer, `body` null sends no body, `read` null accepts any
  // 2xx answer unread. A status outside 2xx is a relay Failure with it.
  virtual Error JSON(const Context& ctx, std::string_view origin, std::string_view accessToken,
                     std::string_view method, std::string_view path, const json::ObjectWriter* body,
                     const Reader* read) = 0;
  // A GET whose answer is raw bytes, at most `limit` of them.
  virtual Result<std::string> Download(const Context& ctx, std::string_view origin,
                                       std::string_view accessToken, std::string_view path,
                                       std::size_t limit) = 0;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // kNotFound when nothing is stored under the identifier.
  virtual Result<SecureBuffer> Get(const Context& ctx, std::string_view connectionID) = 0;
  virtual Error Put(const Context& ctx, std::string_view connectionID, std::string_view bytes) = 0;
  // Deleting what is not stored succeeds.
  virtual Error Delete(const Context& ctx, std::string_view connectionID) = 0;
};

// Unix seconds now; tests pass their own.
using Clock = std::function<std::int64_t()>;

}  // namespace quorvel::relay
