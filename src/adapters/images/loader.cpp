/*
 * Turns an image address found in a stored message into a base64 data URL. Load checks the request
 * and the message, answers from the store's cache when it can, and otherwise takes a fetch slot
 * and calls Fetch. Fetch follows redirects under a single deadline, and Hop makes each request,
 * resolving and checking addresses anew. The bytes that come back are judged by format and size,
 * then saved before they are returned.
 */
#include "adapters/images/loader.h"

#include "adapters/images/address_policy.h"
#include "adapters/images/errors.h"
#include "adapters/images/referenced.h"
#include "adapters/mime/image_header.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "modules/mail/service.h"

namespace quorvel::images {
namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives a fetch slot back on every way out.
class Slot {
 public:
  explicit Slot(Semaphore& slots) : slots_(slots) {}
  ~Slot() { slots_.Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Semaphore& slots_;
};

}  // namespace

http::ClientOptions ClientOptions() {
  http::ClientOptions options;
  // Bounds one request only; Fetch sets a deadline of the same length over the whole redirect
  // chain.
  options.timeout = kFetchTime;
  options.headerTimeout = std::chrono::seconds(8);
  options.maxHeaderBytes = 32 * 1024;
  options.maxBodyBytes = kMaxImageBytes;
  options.acceptEncoding = false;
  // Every connection is made to addresses checked for that very request.
  options.reuseConnections = false;
  return options;
}

Loader::Loader(std::shared_ptr<mail::ImageRepository> store,
               std::shared_ptr<const http::Client> client, std::shared_ptr<Network> network)
    : store_(std::move(store)), client_(std::move(client)), network_(std::move(network)) {}

Result<std::string> Loader::Load(const Context& ctx, const mail::ImageRequest& request) {
  if (!mail::MatchesKeyPattern(request.Key.AccountID) || !mail::MatchesKeyPattern(request.Key.ID) ||
      request.Source.size() < kMinSourceBytes || request.Source.size() > kMaxURLBytes) {
    return kInvalidArgument;
  }
  auto checked = CheckURL(request.Source);
  if (!checked) return checked.error();
  // The message is read before the cache, so a cached image is handed out only while the message's
  // HTML still refers to it. The comparison uses the source text as given, not the normalised URL
  // from CheckURL.
  auto message = store_->Get(ctx, request.Key);
  if (!message) return message.error();
  if (!referenced(message->HTMLBody, request.Source)) return kInvalidArgument;
  auto cached = store_->CachedImage(ctx, request);
  if (!cached) return cached.error();
  // An empty string means nothing is cached and the image must be fetched.
  if (!cached->empty()) return std::move(*cached);

  if (Error err = slots_.Acquire(ctx)) return err;
  // Built only after Acquire succeeded, so a failed wait releases nothing. The slot stays taken
  // until Load returns, through decoding and saving; cache hits never need one.
  Slot slot(slots_);
  auto response = Fetch(ctx, std::move(*checked));
  if (!response) return response.error();
  if (response->status != 200)
    return Wrap("status " + std::to_string(response->status), kInvalidArgument);
  // The bytes decide the format; the Content-Type header is not read.
  const auto header = mime::ReadImageHeader(response->body);
  if (!header) return Wrap("not a PNG, JPEG, GIF or WebP image", kInvalidArgument);
  if (header->format != "png" && header->format != "jpeg" && header->format != "gif" &&
      header->format != "webp") {
    return kInvalidArgument;
  }
  // Widened to 64 bits before multiplying: 65536 by 65536 is 2^32, which 32-bit arithmetic would
  // turn into 0 and let through.
  const std::uint64_t area = std::uint64_t{header->width} * header->height;
  if (header->width == 0 || header->height == 0 || area > kMaxImagePixels) {
    return Wrap("image dimensions", kInvalidArgument);
  }
  // Base64 grows the body by a third: the largest one, 5,242,880 bytes, becomes 6,990,508
  // characters after the prefix.
  std::string dataURL = "data:image/" + header->format + ";base64," + Base64Encode(response->body);
  if (Error err = store_->SaveImage(ctx, request, dataURL)) return err;
  return dataURL;
}

Result<http::Response> Loader::Fetch(const Context& ctx, CheckedURL target) {
  // One deadline over the first request and every redirect.
  auto [fetchCtx, cancel] = WithTimeout(ctx, kFetchTime);
  struct CancelOnExit {
    CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancel};
  for (int requests = 1;; ++requests) {
    auto response = Hop(fetchCtx, target);
    if (!response) {
      // The caller's context is asked first because fetchCtx ends with it; in the other order a
      // cancelled caller would be told the image is unavailable.
      if (Error err = ctx.Err()) return err;
      if (fetchCtx.Err()) return Error::Join({kImageUnavailable, Wrap("12 s", DeadlineExceeded)});
      return response.error();
    }
    // A redirect without a target is returned as it is, and Load then refuses it for not being a
    // 200.
    if (!IsRedirect(response->status) || response->redirectURL.empty()) return response;
    // requests counts the one just answered, so the fourth response may be an image but not
    // another redirect.
    if (requests >= kMaxRequests) return Wrap("a fourth redirect", kInvalidArgument);
    auto next = CheckURL(response->redirectURL);
    if (!next) return Error::Join({kImageUnavailable, Wrap("redirect target", next.error())});
    target = std::move(*next);
  }
}

Result<http::Response> Loader::Hop(const Context& ctx, const CheckedURL& target) {
  std::vector<http::IPAddress> addresses;
  if (target.literal) {
    addresses.push_back(*target.literal);
  } else {
    auto resolved = network_->Resolve(ctx, target.host);
    if (!resolved) {
      if (Error err = ctx.Err()) return err;
      return Error::Join({kImageUnavailable, kImageHostUnavailable, resolved.error()});
    }
    addresses = std::move(*resolved);
  }
  // One address that is not public refuses the host, whatever the others are.
  for (const auto& address : addresses) {
    if (!IsPublic(address)) {
      return Error::Join(
          {kImageUnavailable, Wrap("address " + address.ToString(), kInvalidArgument)});
    }
  }
  // An empty list passes the loop above untouched, so it needs its own failure.
  if (addresses.empty()) return Error::Join({kImageUnavailable, kImageConnectionFailed});

  http::Request request;
  request.url = target.url;
  request.headers = {{"User-Agent", "Quorvel/0.1 image-loader"},
                     {"Accept", "image/png,image/jpeg,image/gif,image/webp"}};
  // A literal address needs no lookup, so only names are pinned.
  if (!target.literal) request.pins = {{target.host, target.port, addresses}};
  // Connections go only to the addresses just checked, whatever libcurl
  // would otherwise look up or reuse.
  request.connect = [&](const http::Endpoint& endpoint) -> std::optional<http::Endpoint> {
    if (endpoint.port != target.port) return std::nullopt;
    for (const auto& allowed : addresses) {
      // The address is compared before Route maps it; what Route returns is not checked again. The
      // captured references stay valid because Do finishes before this function returns.
      if (allowed == endpoint.address) return network_->Route(endpoint);
    }
    return std::nullopt;
  };
  auto response = client_->Do(ctx, request);
  if (response) return response;
  const Error& err = response.error();
  if (err.Is(Canceled) || err.Is(DeadlineExceeded)) return err;
  // Too large a body is a broken limit, not a failed transfer, so it counts as an invalid
  // argument.
  if (err.Is(http::kBodyTooLarge)) return Error::Join({kInvalidArgument, err});
  if (err.Is(http::kConnectFailed))
    return Error::Join({kImageUnavailable, kImageConnectionFailed, err});
  return Error::Join({kImageUnavailable, err});
}

}  // namespace quorvel::images
