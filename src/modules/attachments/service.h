// The attachment service: a message's catalogue (fetched from its server once,
// then kept), downloads through the local cache, and local files imported
// into drafts. Holds no lock and no state between calls.
#pragma once

#include <memory>

#include "modules/accounts/vault.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::attachments {

class Service {
 public:
  // `remote` may be null: relay messages are then treated like any other
  // message without a server source.
  Service(std::shared_ptr<Repository> repository, std::shared_ptr<accounts::Vault> vault,
          std::shared_ptr<Receiver> receiver, std::shared_ptr<RemoteReceiver> remote);

  Result<std::vector<File>> List(const Context& ctx, const mail::MessageKey& key);
  Result<Content> Download(const Context& ctx, const Key& key, const Progress& progress);
  Error Import(const Context& ctx, const mail::MessageKey& key, const Content& content);

 private:
  struct Source;
  Result<Source> ResolveSource(const Context& ctx, const mail::MessageKey& key);
  bool IsRemote(const mail::MessageKey& key) const;

  std::shared_ptr<Repository> repository_;
  std::shared_ptr<accounts::Vault> vault_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<RemoteReceiver> remote_;
};

}  // namespace quorvel::attachments
