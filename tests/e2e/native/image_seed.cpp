// Writes the end-to-end tests' mailbox: one account and one HTML message that
// shows a remote image, in the database file named on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/receiving.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE IMAGE-URL\n", argv[0]);
    return 2;
  }
  auto opened = sqlite::Store::Open(Context::Background(), argv[1], "");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().Text().c_str());
    return 1;
  }
  auto store = *opened;
  accounts::Record record;
  record.Account.ID = "e2e-account";
  record.Account.Provider = "gmail";
  record.Account.Name = "图片测试";
  record.Account.Email = "images@example.com";
  record.CredentialRef = record.Account.ID;
  accounts::Incoming incoming;
  auto& m = incoming.Message;
  m.AccountID = record.Account.ID;
  m.Sender = "Image Sender";
  m.Address = "sender@example.com";
  m.Subject = "远程图片";
  m.Preview = "a message with a remote image";
  m.ReceivedAt = "2026-12-01T10:00:00Z";
  m.Folder = "inbox";
  // Read, and of the current content form: opening it asks no server.
  m.Unread = false;
  m.ContentVersion = 1;
  m.Body = std::vector<std::string>{"a message with a remote image"};
  m.HTMLBody = std::string("<p>A remote image:</p><img id=\"remote\" alt=\"remote\" src=\"") +
               argv[2] + "\">";
  incoming.UIDValidity = 1;
  incoming.UID = 1;
  Error err = store->CreateAccount(Context::Background(), record);
  if (!err) err = store->SaveIncoming(Context::Background(), record.Account.ID, incoming);
  if (!err) err = store->Close();
  if (err) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
