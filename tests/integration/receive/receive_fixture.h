// The receiving side of the program composed as start-up composes it (store,
// vaults, IMAP receiver, account service, sync manager, AccountManager and
// Mailbox objects) against a Dovecot and a GNOME Keyring started for the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapters/credentials/vaults.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "bridge/account_manager.h"
#include "bridge/mailbox.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"
#include "modules/mail/service.h"
#include "modules/synchronization/sync_manager.h"
#include "support/dovecot_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"

namespace quorvel::receivetest {

class ReceiveFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Connects a custom IMAP account of a Dovecot user through AccountManager.
  mail::Account ConnectUser(const std::string& user, bool startTLS = false);
  // Starts a job and waits for its end.
  synchronization::SyncStatus SyncToEnd(const std::string& accountID);
  synchronization::SyncStatus WaitForEnd(const std::string& accountID);
  std::vector<std::string> StoredIDs(const std::string& accountID);
  void Exec(const std::string& sql);
  // The server's flags of a UID, read over a session of our own client.
  std::string ServerFlags(const std::string& user, std::uint32_t uid);
  void ServerStore(const std::string& user, std::uint32_t uid, const std::string& action);

  // Delivers into the user's INBOX.
  void Append(const std::string& user, const std::string& raw);
  static std::string Message(int n, std::size_t bodyBytes = 200);

  static testsupport::SecretServicePeer* keyring;
  static testsupport::DovecotPeer* dovecot;

  Context ctx = Context::Background();
  std::unique_ptr<testsupport::TempDir> dir;
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::shared_ptr<accounts::Service> service;
  std::shared_ptr<accounts::Receiving> receiving;
  std::unique_ptr<TaskGroup> tasks;
  std::shared_ptr<synchronization::SyncManager> sync;
  std::unique_ptr<bridge::AccountManager> manager;
  std::unique_ptr<bridge::Mailbox> mailbox;
};

}  // namespace quorvel::receivetest
