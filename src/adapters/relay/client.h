// The relay client: the instance's HTTPS JSON API on the shared HTTP client,
// 25 s per request, redirects never followed, answers bounded as they arrive
// (16 MiB of JSON, a caller's limit for downloads), request and answer bytes
// wiped once used. Statuses outside 2xx become the relay's Failure unread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/http/client.h"
#include "modules/relay/interfaces.h"

namespace quorvel::relayclient {

// The largest request body (a password, or a message to send).
inline constexpr std::size_t kMaxRequestBody = 24 * 1024 * 1024;

struct Options {
  std::chrono::milliseconds Timeout{25'000};
  // Tests only: libcurl connect-to entries (see http::ClientOptions).
  std::vector<std::string> ConnectTo;
};

class Client : public relay::API {
 public:
  explicit Client(Options options = {});

  Error JSON(const Context& ctx, std::string_view origin, std::string_view accessToken,
             std::string_view method, std::string_view path, const json::ObjectWriter* body,
             const relay::Reader* read) override;
  Result<std::string> Download(const Context& ctx, std::string_view origin,
                               std::string_view accessToken, std::string_view path,
                               std::size_t limit) override;

 private:
  // Sends and collects at most `limit` bytes of a 2xx answer.
  Result<std::string> exchange(const Context& ctx, std::string_view origin,
                               std::string_view accessToken, std::string_view method,
                               std::string_view path, std::string* body, std::size_t limit);

  std::shared_ptr<http::Client> http_;
};

}  // namespace quorvel::relayclient
