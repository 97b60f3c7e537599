// A process that sends one saved draft as the application does, for the
// crash tests to kill at a chosen moment: the real store of DATA_DIR, the
// account vault over the Secret Service and the data directory's protected
// folders, the outgoing service with our SMTP sender, and the Outgoing
// object on a task group. It prints the envelope of Outgoing.Send and exits.
//
// Usage: send_child DATA_DIR SEND_REQUEST_JSON
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "adapters/credentials/vaults.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/providers/smtp/sender.h"
#include "adapters/storage/sqlite/store.h"
#include "app/reply_source.h"
#include "bridge/dispatch.h"
#include "bridge/outgoing.h"
#include "core/sync.h"
#include "modules/accounts/service.h"
#include "modules/outgoing/service.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: send_child DATA_DIR SEND_REQUEST_JSON\n");
    return 2;
  }
  const std::string data = argv[1];
  const Context ctx = Context::Background();
  auto store = sqlite::Store::Open(ctx, data + "/mailbox.db", "");
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().Text().c_str());
    return 1;
  }
  auto vaults = credentials::OpenVaults(data);
  auto vault = vaults.AccountVault(vaults.passwords);
  auto addresses = std::make_shared<mime::AddressListParser>();
  auto accounts =
      std::make_shared<accounts::Service>(*store, vault, std::make_shared<imap::Receiver>());
  auto service = std::make_shared<outgoing::Service>(
      *store, vault, std::make_shared<smtp::Sender>(smtp::Hosts{}, addresses),
      std::make_shared<app::AccountReplySource>(accounts), addresses);

  TaskGroup tasks{Context::Background()};
  std::atomic<bool> editorOpen{false};
  bridge::Outgoing object(tasks, editorOpen);
  bridge::DispatchTable table;
  object.Register(table);
  object.Ready(service);
  auto answer = table.Call("Outgoing", "Send", std::string("[") + argv[2] + "]");
  std::printf("%s\n", answer.body.c_str());
  std::fflush(stdout);
  tasks.Shutdown(std::chrono::seconds(10));
  (void)(*store)->Close();
  return 0;
}
