// What the mailbox service needs from outside: a Repository of accounts and
// messages (the store), an optional ReadStateUpdater that changes the server's
// unread flag too, and the ImageLoader that fetches a message's remote images,
// which keeps them in an ImageRepository (the store again).
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "modules/mail/records.h"

namespace quorvel::mail {

class Repository {
 public:
  virtual ~Repository() = default;
  virtual Result<std::vector<Account>> Accounts(const Context& ctx) = 0;
  virtual Result<mail::Counts> Counts(const Context& ctx, const ListRequest& request) = 0;
  // NOT_FOUND when no message has the key.
  virtual Result<Message> Get(const Context& ctx, const MessageKey& key) = 0;
  virtual Result<Page> List(const Context& ctx, const ListRequest& request) = 0;
  // Local change only; returns the updated message, NOT_FOUND when missing.
  virtual Result<Message> Update(const Context& ctx, const UpdateRequest& request) = 0;
};

class ReadStateUpdater {
 public:
  virtual ~ReadStateUpdater() = default;
  // Changes the server's flag as well as the stored message.
  virtual Result<Message> UpdateReadState(const Context& ctx, const UpdateRequest& request) = 0;
};

// The store as the image loader uses it: the message whose HTML names the
// image, and the images cached beside it.
class ImageRepository {
 public:
  virtual ~ImageRepository() = default;
  // NOT_FOUND when no message has the key.
  virtual Result<Message> Get(const Context& ctx, const MessageKey& key) = 0;
  // The cached data URL, or empty text when there is none.
  virtual Result<std::string> CachedImage(const Context& ctx, const ImageRequest& request) = 0;
  // Caches the data URL unless that source is cached already; INVALID_ARGUMENT
  // when the message's cache would pass its bounds.
  virtual Error SaveImage(const Context& ctx, const ImageRequest& request,
                          const std::string& dataURL) = 0;
};

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  // Returns the image as a data URL.
  virtual Result<std::string> Load(const Context& ctx, const ImageRequest& request) = 0;
};

}  // namespace quorvel::mail
