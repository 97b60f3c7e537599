// What the attachment service needs, filled by the composition root: the
// store (messages, account records, the catalogue and cache), the receiver
// that reaches IMAP and POP3 servers, and the optional relay receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/attachments/records.h"
#include "modules/mail/records.h"

namespace quorvel::attachments {

// Called with byte counts as content arrives.
using Progress = std::function<void(std::int64_t current, std::int64_t total)>;

// A stored catalogue; `found` tells a fetched (or draft) catalogue from none.
struct FileListing {
  std::vector<File> Files;
  bool Found = false;
};

class Repository {
 public:
  virtual ~Repository() = default;
  virtual Result<accounts::Record> AccountRecord(const Context& ctx,
                                                 std::string_view accountID) = 0;
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  virtual Result<FileListing> FileList(const Context& ctx, const mail::MessageKey& key) = 0;
  // ATTACHMENT_INVALID for more than 200 entries or a malformed identifier.
  virtual Error SaveFileList(const Context& ctx, const mail::MessageKey& key,
                             const std::vector<File>& files) = 0;
  // ATTACHMENT_UNAVAILABLE when the content is not cached.
  virtual Result<Content> FileData(const Context& ctx, const Key& key) = 0;
  virtual Error SaveFile(const Context& ctx, const Key& key, const Content& content) = 0;
};

// The composite IMAP/POP3 receiver.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual Result<std::vector<File>> ListFiles(const Context& ctx, const accounts::Profile& profile,
                                              std::string_view secret, std::uint32_t uidValidity,
                                              std::uint32_t uid) = 0;
  virtual Result<Content> FetchFile(const Context& ctx, const accounts::Profile& profile,
                                    std::string_view secret, std::uint32_t uidValidity,
                                    std::uint32_t uid, const File& file,
                                    const Progress& progress) = 0;
};

// The hosted relay service, for messages whose identifier begins with "remote-".
class RemoteReceiver {
 public:
  virtual ~RemoteReceiver() = default;
  virtual Result<std::vector<File>> ListRemoteFiles(const Context& ctx,
                                                    const mail::MessageKey& key) = 0;
  virtual Result<Content> FetchRemoteFile(const Context& ctx, const Key& key, const File& file,
                                          const Progress& progress) = 0;
};

}  // namespace quorvel::attachments
