// Writes the mailbox of the iCloud end-to-end test: one connected iCloud
// account, in the database file named on the command line.
#include <cstdio>

#include "adapters/storage/sqlite/store.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE ACCOUNT-ID\n", argv[0]);
    return 2;
  }
  auto opened = sqlite::Store::Open(Context::Background(), argv[1], "");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().Text().c_str());
    return 1;
  }
  auto store = *opened;
  accounts::Record record;
  record.Account.ID = argv[2];
  record.Account.Provider = "icloud";
  record.Account.Name = "iCloud";
  record.Account.Email = "jane@icloud.com";
  record.CredentialRef = record.Account.ID;
  Error err = store->CreateAccount(Context::Background(), record);
  if (Error closed = store->Close(); !err) err = closed;
  if (err) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
