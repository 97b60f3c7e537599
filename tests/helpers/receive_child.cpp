// A receiving process for the kill test: opens a data directory's store and
// vaults as start-up does and receives one account's mail in runs until none
// is left. Usage: receive_child <data directory> <account id>. Exits 0 when
// everything was received, 1 when a run failed, 2 on bad arguments.
#include <cstdio>
#include <memory>
#include <string>

#include "adapters/credentials/vaults.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  auto ctx = Context::Background();
  auto store = sqlite::Store::Open(ctx, dir + "/mailbox.db", "");
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().Text().c_str());
    return 1;
  }
  auto vaults = credentials::OpenVaults(dir);
  auto service = std::make_shared<accounts::Service>(*store, vaults.AccountVault(vaults.passwords),
                                                     std::make_shared<imap::Receiver>());
  accounts::Receiving receiving(service);
  for (;;) {
    auto outcome = receiving.Receive(ctx, argv[2], nullptr);
    if (outcome.Err) {
      std::fprintf(stderr, "receive: %s\n", outcome.Err.Text().c_str());
      (*store)->Close();
      return 1;
    }
    if (!outcome.Result.HasMore) break;
  }
  return (*store)->Close() ? 1 : 0;
}
