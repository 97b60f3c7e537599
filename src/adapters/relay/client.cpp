/*
 * Sends one request per call to the relay and judges the answer while it arrives. JSON and
 * Download both go through exchange: JSON encodes the body before it and parses the answer after
 * it, Download hands the bytes back as they came. Inside exchange one hook checks the status and
 * the declared length, the other the running size, and transport errors are narrowed to a few
 * codes before they reach the caller.
 */
#include "adapters/relay/client.h"

#include "core/codes.h"
#include "core/crypto.h"
#include "modules/relay/failure.h"
#include "modules/relay/origin.h"

namespace quorvel::relayclient {
namespace {

// The largest download any caller asks for, and a little more: the caller's
// own limit is checked as the bytes arrive.
constexpr std::size_t kMaxAnyBody = 32 * 1024 * 1024;

// The path is glued straight onto the origin, so the leading slash is what ends the host name; a
// "#" would start a fragment, which is not sent to the server.
bool validPath(std::string_view path) {
  return path.substr(0, 5) == "/api/" && path.find_first_of("\r\n#") == std::string_view::npos;
}

// Picks out the errors that the two hooks in exchange raise, so that they reach the caller
// unchanged.
bool ours(const Error& err) {
  return err.Is(kMessageTooLarge) || err.As<relay::Failure>() != nullptr;
}

}  // namespace

Client::Client(Options options) {
  http::ClientOptions http;
  http.timeout = options.Timeout;
  http.maxBodyBytes = kMaxAnyBody;
  http.connectTo = std::move(options.ConnectTo);
  http_ = std::make_shared<http::Client>(std::move(http));
}

Result<std::string> Client::exchange(const Context& ctx, std::string_view origin,
                                     std::string_view accessToken, std::string_view method,
                                     std::string_view path, std::string* body, std::size_t limit) {
  auto normalized = relay::NormalizeOrigin(origin);
  if (!normalized || !validPath(path)) return kAccountInvalid;
  http::Request request;
  request.method = std::string(method);
  request.url = *normalized + std::string(path);
  request.headers.push_back({"Accept", "application/json"});
  if (body != nullptr) request.headers.push_back({"Content-Type", "application/json"});
  if (!accessToken.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(accessToken)});
  }
  // Takes the caller's bytes over instead of copying them, so the wipe after the request reaches
  // this buffer too.
  if (body != nullptr) request.body = std::move(*body);
  std::string received;
  request.onHeaders = [limit](const http::Response& head) -> Error {
    if (head.status < 200 || head.status > 299) return relay::Failure::New(head.status);
    if (head.contentLength && *head.contentLength > limit) return kMessageTooLarge;
    return {};
  };
  request.onBody = [&received, limit](std::string_view chunk) -> Error {
    // received never grows past limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 is refused because 3 > 2; this also covers answers that declare no
    // length.
    if (chunk.size() > limit - received.size()) {
      Wipe(received);
      return kMessageTooLarge;
    }
    received.append(chunk);
    return {};
  };
  auto response = http_->Do(ctx, request);
  // Runs before the result is looked at, so the body and the bearer token are wiped on success and
  // on failure alike.
  Wipe(request.body);
  for (http::Header& header : request.headers) Wipe(header.value);
  if (!response) {
    Wipe(received);
    const Error& err = response.error();
    if (ours(err)) return err;
    if (err.Is(http::kBodyTooLarge)) return kMessageTooLarge;
    // Asked only after the more specific errors: a cancelled or expired context is reported as
    // itself, not as a connection failure.
    if (ctx.Err()) return ctx.Err();
    return kConnectionFailed;
  }
  return received;
}

Error Client::JSON(const Context& ctx, std::string_view origin, std::string_view accessToken,
                   std::string_view method, std::string_view path, const json::ObjectWriter* body,
                   const relay::Reader* read) {
  std::string encoded;
  if (body != nullptr) {
    encoded = body->Dump();
    if (encoded.size() > kMaxRequestBody) {
      Wipe(encoded);
      return kMessageTooLarge;
    }
  }
  auto answer = exchange(ctx, origin, accessToken, method, path, body ? &encoded : nullptr,
                         relay::kMaxAnswer);
  Wipe(encoded);
  if (!answer) return answer.error();
  Error err;
  // With a null read the content of a 2xx answer is not parsed, and whatever it holds counts as
  // success.
  if (read != nullptr) {
    auto reader = json::Parse(*answer, relay::kMaxAnswer, json::Mode::Lenient);
    if (!reader) {
      err = kMessageInvalid;
    } else {
      (*read)(*reader);
      // Nothing is taken from the callback itself; a decoding error shows up here, after the
      // callback may already have filled its targets.
      if (reader->Finish()) err = kMessageInvalid;
    }
  }
  Wipe(*answer);
  return err;
}

Result<std::string> Client::Download(const Context& ctx, std::string_view origin,
                                     std::string_view accessToken, std::string_view path,
                                     std::size_t limit) {
  return exchange(ctx, origin, accessToken, "GET", path, nullptr, limit);
}

}  // namespace quorvel::relayclient
