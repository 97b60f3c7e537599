// The loopback redirect's callback (RFC 8252 §7.3): the strict parse of the
// raw query and the checks of one request, in their fixed order, with the
// plain-text answer each gets. Pure functions, so the listener only carries
// bytes and the hand-over of the outcome.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorvel::microsoft {

inline constexpr std::size_t kMaxCallbackQuery = 32768;
inline constexpr std::size_t kMaxCode = 16384;

inline constexpr char kInvalidCallback[] = "无效回调。";
inline constexpr char kInvalidCallbackHost[] = "无效回调地址。";
inline constexpr char kStateMismatch[] = "授权状态不匹配，请回到 Quorvel 重试。";
inline constexpr char kInvalidCode[] = "无效授权码。";
inline constexpr char kAlreadyHandled[] = "此授权已处理，请回到 Quorvel。";
inline constexpr char kReceived[] =
    "已收到 Microsoft 授权结果，请返回 Quorvel 查看连接状态。此页面可以关闭。";

// The headers every answer of the listener carries.
inline constexpr std::pair<const char*, const char*> kCallbackHeaders[] = {
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
    {"Content-Type", "text/plain; charset=utf-8"},
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded pairs in their order, repeats kept; a
// broken percent escape is an error.
Result<QueryPairs> ParseQuery(std::string_view raw);

// What the browser delivered: an authorization code, or the error it ended in.
struct Outcome {
  std::string code;
  Error error;
};

struct CallbackRequest {
  std::string_view method;
  // The request target as it came ("/?state=…&code=…").
  std::string_view target;
  // Every Host header of the request.
  std::vector<std::string_view> hosts;
};

struct CallbackAnswer {
  int status = 400;
  const char* body = kInvalidCallback;
  // Present when the request passed every check: it is the accepted
  // callback unless an earlier one was (409).
  std::optional<Outcome> outcome;
};

// The checks up to the once-guard: method and path, the Host (exactly one,
// "localhost:PORT" of `expectedHost`), the single matching state (compared in
// constant time), then the error or the single code.
CallbackAnswer CheckCallback(const CallbackRequest& request, std::string_view expectedHost,
                             std::string_view state);

}  // namespace quorvel::microsoft
