// The remote image loader: fetches an image that a stored message's HTML
// refers to, under the address policy (checked URL, our own resolution with
// every address checked and the connection pinned to them, redirects followed
// by hand with the whole check per hop), accepts only small PNG, JPEG, GIF or
// WebP images judged by their bytes, and caches the data URL beside the message.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "adapters/http/client.h"
#include "adapters/images/network.h"
#include "adapters/images/url_check.h"
#include "core/sync.h"
#include "modules/mail/repository.h"

namespace quorvel::images {

inline constexpr std::size_t kMinSourceBytes = 8;
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 24'000'000;
inline constexpr int kMaxRequests = 4;  // the first and three redirects
inline constexpr std::size_t kFetchSlots = 3;
inline constexpr auto kFetchTime = std::chrono::seconds(12);

// The settings of the loader's HTTP client (built once by the composition
// root): 12 s for all of a request, 8 s for the response headers, 32 KiB of
// headers, a 5 MiB body, no compression, a fresh connection every time.
http::ClientOptions ClientOptions();

class Loader final : public mail::ImageLoader {
 public:
  Loader(std::shared_ptr<mail::ImageRepository> store, std::shared_ptr<const http::Client> client,
         std::shared_ptr<Network> network);

  // The data URL. INVALID_ARGUMENT for what the policy or the limits refuse;
  // kImageUnavailable (with its cause) when the fetch fails on the way; the
  // context's error once it ended; the store's errors.
  Result<std::string> Load(const Context& ctx, const mail::ImageRequest& request) override;

 private:
  // The response to the URL after at most three redirects.
  Result<http::Response> Fetch(const Context& ctx, CheckedURL target);
  // One request, to addresses resolved and checked for it alone.
  Result<http::Response> Hop(const Context& ctx, const CheckedURL& target);

  std::shared_ptr<mail::ImageRepository> store_;
  std::shared_ptr<const http::Client> client_;
  std::shared_ptr<Network> network_;
  Semaphore slots_{kFetchSlots};
};

}  // namespace quorvel::images
