/*
 * Drives the account service through connect, disconnect, rename and locking, with fakes for the
 * database, the credential vault and the mail servers. Connect validates its input, tests the
 * server, stores the secret and then writes the row; the tests make one stage fail and read from
 * the fakes what the others did. A failed row write has to take the stored secret back. Calls that
 * return an Error are false on success while a Result is true on success, so ASSERT_FALSE around
 * Disconnect or Rename means that it worked. The locking tests use threads and gates to hold one
 * call still while others are tried.
 */
#include "modules/accounts/service.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/sync.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/json.h"
#include "modules/accounts/validation.h"
#include "unit/accounts/fakes.h"

namespace quorvel::accounts {
namespace {

using testing::FakeReceiver;
using testing::FakeRemote;
using testing::FakeRepository;
using testing::FakeVault;

// Both request builders use this identifier, so tests that connect twice repeat it. The repeat is
// still processed in full: the duplicate test counts two server checks.
constexpr const char* kOperation = "5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41";

// The secret is typed in four groups, so its stored form, abcdefghijklmnop, differs from the input
// and a test can tell that compaction took place.
ConnectRequest GmailRequest(std::string email = "alice@example.com") {
  ConnectRequest request;
  request.OperationID = kOperation;
  request.Provider = "gmail";
  request.Email = std::move(email);
  request.Secret = "abcd efgh ijkl mnop";
  return request;
}

// Both usernames are left empty and only one password is given. The service has to fill the
// usernames from Email and the outgoing password from Secret.
ConnectRequest CustomRequest() {
  ConnectRequest request;
  request.OperationID = kOperation;
  request.Provider = "custom";
  request.Email = "me@example.org";
  request.Secret = "incoming pass";
  request.Custom = CustomConfig{
      "Work", "imap", {"imap.example.org", 993, "tls", ""}, {"smtp.example.org", 465, "tls", ""}};
  return request;
}

// GoogleTest builds a new fixture for each test, so no rows or secrets carry over. The fakes are
// shared with the service, which lets a test set an error before a call and read the recorded
// calls afterwards. They must stay declared above service, because members are initialised in
// declaration order and service is built from them.
class ServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>();
  Service service{repository, vault, receiver};
  Context ctx = Context::Background();
};

TEST_F(ServiceTest, ConnectStoresCompactedSecretUnderTheNewIdentifier) {
  auto account = service.Connect(ctx, GmailRequest("  Alice@Example.com "));
  ASSERT_TRUE(account) << account.error().Text();
  EXPECT_TRUE(ValidID(account->ID));
  EXPECT_EQ(account->Email, "alice@example.com");
  EXPECT_EQ(account->Name, "Gmail");
  EXPECT_EQ(account->Status, "connected");
  ASSERT_EQ(receiver->checked.size(), 1u);
  EXPECT_EQ(receiver->checked[0].secret, "abcdefghijklmnop");
  EXPECT_EQ(receiver->checked[0].profile.Host, "imap.gmail.com");
  EXPECT_EQ(vault->secrets.at(account->ID), "abcdefghijklmnop");
  // The row refers to its secret by the account's own identifier, which is also the key used in
  // the vault on the line above.
  EXPECT_EQ(repository->rows.at(account->ID).CredentialRef, account->ID);
}

TEST_F(ServiceTest, DuplicateIsFoundOnlyAfterTheServerTestAndWritesNothing) {
  ASSERT_TRUE(service.Connect(ctx, GmailRequest()));
  // Copies, so that the comparisons below are against the state before the second connect and not
  // against the live maps.
  auto rows = repository->rows;
  auto secrets = vault->secrets;

  // Differs from the first address only in case; addresses are folded to lower case before they
  // are compared, so this is the same account.
  auto again = service.Connect(ctx, GmailRequest("ALICE@example.com"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kAccountDuplicate));
  EXPECT_EQ(receiver->checked.size(), 2u);
  EXPECT_EQ(repository->rows, rows);
  EXPECT_EQ(vault->secrets, secrets);
  // Catches a write that the map comparison would miss: a secret stored and then deleted or
  // replaced by an equal one would still add to puts.
  EXPECT_EQ(vault->puts.size(), 1u);
}

TEST_F(ServiceTest, ReceiverErrorPassesThroughAndNothingIsWritten) {
  receiver->checkError = kAuthFailed;
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kAuthFailed));
  // The server test comes before both writes, so a refused login leaves nothing to roll back.
  EXPECT_TRUE(vault->puts.empty());
  EXPECT_EQ(repository->creates, 0);
}

TEST_F(ServiceTest, InputIsCheckedBeforeAnyServerTest) {
  ConnectRequest badOperation = GmailRequest();
  // The same identifier in braces. Only the plain 36-character form is accepted.
  badOperation.OperationID = "{5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41}";
  EXPECT_TRUE(service.Connect(ctx, badOperation).error().Is(kAccountInvalid));

  ConnectRequest badBoth = GmailRequest("not an address");
  // Address and app password are both wrong here, and the password error is the one reported. At
  // 19 bytes the secret is within the size limits, so the hyphens are what makes it invalid.
  badBoth.Secret = "abcd-efgh-ijkl-mnop";
  EXPECT_TRUE(service.Check(ctx, badBoth).Is(kGmailAppPasswordInvalid));

  ConnectRequest microsoft = GmailRequest();
  microsoft.Provider = "microsoft";
  EXPECT_TRUE(service.Connect(ctx, microsoft).error().Is(kMicrosoftOAuthRequired));
  // Covers the three calls above: none of them got as far as a mail server.
  EXPECT_TRUE(receiver->checked.empty());
}

TEST_F(ServiceTest, ReconnectAfterDisconnectKeepsTheIdentifier) {
  auto first = service.Connect(ctx, GmailRequest());
  ASSERT_TRUE(first);
  ASSERT_FALSE(service.Disconnect(ctx, first->ID));
  // Disconnect deletes the secret but keeps the row. The row is what lets a later connect with the
  // same address find the old identifier again.
  EXPECT_EQ(repository->rows.at(first->ID).Account.Status, "disconnected");
  EXPECT_EQ(vault->secrets.count(first->ID), 0u);

  ConnectRequest again = GmailRequest();
  again.Name = "Personal";
  auto second = service.Connect(ctx, again);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->ID, first->ID);
  // The old row was updated in place; a second row for the address would make this 2.
  EXPECT_EQ(repository->rows.size(), 1u);
  EXPECT_EQ(repository->rows.at(first->ID).Account.Name, "Personal");
  EXPECT_EQ(vault->secrets.at(first->ID), "abcdefghijklmnop");
}

TEST_F(ServiceTest, CustomOutgoingPasswordDefaultsToTheIncomingOne) {
  auto account = service.Connect(ctx, CustomRequest());
  ASSERT_TRUE(account) << account.error().Text();
  EXPECT_EQ(account->ServiceName, "Work");
  EXPECT_EQ(account->ReceiveProtocol, "imap");
  ASSERT_EQ(vault->customPuts.size(), 1u);
  const std::string& stored = vault->secrets.at(account->ID);
  // Both passwords live in one stored secret. The flag picks one: false for incoming, true for
  // outgoing.
  EXPECT_EQ(*CustomPassword(stored, false), "incoming pass");
  EXPECT_EQ(*CustomPassword(stored, true), "incoming pass");
  const Profile& tested = receiver->checked.at(0).profile;
  EXPECT_EQ(tested.Host, "imap.example.org");
  ASSERT_TRUE(tested.Custom);
  // The empty username was already replaced by the address when the server was tested, so the
  // login that is tested is the login that is kept.
  EXPECT_EQ(tested.Custom->Incoming.Username, "me@example.org");
}

TEST_F(ServiceTest, CustomAccountNeedsAVaultThatStoresPasswordPairs) {
  // Shares the fixture's repository and receiver, so the vault is the only difference from the
  // test above that succeeds with the same request.
  Service plain(repository, std::make_shared<testing::PlainVault>(), receiver);
  auto account = plain.Connect(ctx, CustomRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kCredentialUnavailable));
  EXPECT_EQ(repository->creates, 0);
}

TEST_F(ServiceTest, ReconnectingCustomAccountMustKeepItsIncomingServer) {
  // Each row changes the request for a reconnect and says whether that counts as another incoming
  // server. Protocol and incoming host, port and username make up that identity; the outgoing
  // server, the security setting and the service name do not. The lambdas capture nothing, which
  // is what lets them convert to plain function pointers.
  const struct {
    const char* name;
    void (*change)(CustomConfig&);
    bool changed;
  } cases[] = {
      {"another incoming host", [](CustomConfig& c) { c.Incoming.Host = "mail.example.org"; },
       true},
      {"another incoming port", [](CustomConfig& c) { c.Incoming.Port = 143; }, true},
      {"another incoming username", [](CustomConfig& c) { c.Incoming.Username = "other"; }, true},
      {"another protocol", [](CustomConfig& c) { c.Protocol = "pop3"; }, true},
      {"another SMTP server", [](CustomConfig& c) { c.Outgoing.Host = "relay.example.net"; },
       false},
      {"another incoming security and service name",
       [](CustomConfig& c) {
         c.Incoming.Security = "starttls";
         c.ServiceName = "Renamed";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture outlives the loop, so the previous case's account has to go. After a case that
    // reconnects, it would still be connected and the first Connect below would be a duplicate.
    repository->rows.clear();
    vault->secrets.clear();
    auto first = service.Connect(ctx, CustomRequest());
    ASSERT_TRUE(first);
    ASSERT_FALSE(service.Disconnect(ctx, first->ID));

    ConnectRequest request = CustomRequest();
    c.change(*request.Custom);
    auto again = service.Connect(ctx, request);
    if (c.changed) {
      ASSERT_FALSE(again);
      const auto* failure = again.error().As<CustomFailure>();
      // A null pointer means the connect failed for some other reason, whose text is then printed.
      ASSERT_NE(failure, nullptr) << again.error().Text();
      EXPECT_EQ(failure->code(), "CUSTOM_SERVER_CHANGED");
      // A refused reconnect must leave the account as Disconnect left it, with no secret for the
      // new server.
      EXPECT_EQ(repository->rows.at(first->ID).Account.Status, "disconnected");
      EXPECT_EQ(vault->secrets.count(first->ID), 0u);
    } else {
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_EQ(again->ID, first->ID);
      // The row holds the normalised configuration. The raw request still has empty usernames, so
      // comparing against it directly would fail.
      EXPECT_EQ(*repository->rows.at(first->ID).Custom,
                *NormalizeCustom("me@example.org", *request.Custom));
    }
  }
}

TEST_F(ServiceTest, FailedRowWriteDeletesTheSecretAgain) {
  static constexpr Code kDiskFull{"disk full"};
  repository->createError = kDiskFull;
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kDiskFull));
  ASSERT_EQ(vault->puts.size(), 1u);
  // The identifier is made inside Connect, so the test can't know it beforehand. Comparing the two
  // lists shows that exactly the reference that was put got deleted, and only once.
  EXPECT_EQ(vault->deletes, vault->puts);
  EXPECT_TRUE(vault->secrets.empty());
}

TEST_F(ServiceTest, FailedRollbackLeavesTheCredentialStoreInDoubt) {
  static constexpr Code kDiskFull{"disk full"};
  repository->createError = kDiskFull;
  // Now the rollback fails as well, so the secret may still be in the vault. That outweighs the
  // row error: the caller gets kCredentialUnavailable, and kDiskFull no longer matches.
  vault->deleteError = Error::Message("keyring locked");
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kCredentialUnavailable));
  EXPECT_FALSE(account.error().Is(kDiskFull));
}

TEST_F(ServiceTest, RollbackStillRunsWhenTheCallerContextHasEnded) {
  auto [callCtx, cancel] = WithCancel(ctx);
  // The row write sees the caller cancel mid-way, as a store would.
  struct CancellingRepository : FakeRepository {
    // A local struct can't use the automatic variables of the test around it, so the cancel
    // function is handed over through this member before the service runs.
    CancelFunc cancel;
    Error CreateAccount(const Context& c, const Record&) override {
      // Cancelling before Err() is read makes the row write fail with Canceled. When the rollback
      // starts, the caller's context has therefore already ended, and the secret must be deleted
      // all the same.
      cancel();
      return c.Err();
    }
  };
  auto cancelling = std::make_shared<CancellingRepository>();
  cancelling->cancel = cancel;
  Service svc(cancelling, vault, receiver);
  auto account = svc.Connect(callCtx, GmailRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(Canceled));
  EXPECT_TRUE(vault->secrets.empty());
}

TEST_F(ServiceTest, VaultErrorsAreNormalised) {
  // Callers match on kCredentialUnavailable, whatever text the vault itself reports.
  vault->putError = Error::Message("no such collection");
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kCredentialUnavailable));
  EXPECT_EQ(repository->creates, 0);
}

TEST_F(ServiceTest, RenameToBlankStoresTheDefaultName) {
  ConnectRequest request = GmailRequest();
  request.Name = "Work";
  auto account = service.Connect(ctx, request);
  ASSERT_TRUE(account);
  // Blanks are trimmed to an empty name, which stands for the provider's default and so replaces
  // "Work" with "Gmail".
  ASSERT_FALSE(service.Rename(ctx, account->ID, "   "));
  EXPECT_EQ(repository->rows.at(account->ID).Account.Name, "Gmail");
  // One character over the limit of 40.
  EXPECT_TRUE(service.Rename(ctx, account->ID, std::string(41, 'n')).Is(kAccountInvalid));
  // Without hyphens the identifier is malformed and refused as invalid input. The next line uses
  // the same digits in the accepted form, which gets as far as the lookup and isn't found.
  EXPECT_TRUE(service.Rename(ctx, "0f8fad5bd9cb469fa16570867728950e", "x").Is(kAccountInvalid));
  EXPECT_TRUE(service.Rename(ctx, "0f8fad5b-d9cb-469f-a165-70867728950e", "x").Is(kNotFound));
}

TEST_F(ServiceTest, RenameWorksOnDisconnectedAccounts) {
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_TRUE(account);
  ASSERT_FALSE(service.Disconnect(ctx, account->ID));
  // The vault holds no secret for this account any more, so a rename must manage with the row
  // alone.
  EXPECT_FALSE(service.Rename(ctx, account->ID, "Old mail"));
  EXPECT_EQ(repository->rows.at(account->ID).Account.Name, "Old mail");
}

TEST_F(ServiceTest, DisconnectingARelayAccountLeavesTheVaultAlone) {
  auto remote = std::make_shared<FakeRemote>();
  service.AttachRemote(remote);
  Record saved;
  auto account =
      service.ConnectRemote(ctx, "Relay@Example.com", "", [&](const Context&, const Record& r) {
        // The callback receives the finished record. An empty Error tells ConnectRemote that
        // saving it succeeded.
        saved = r;
        return Error();
      });
  ASSERT_TRUE(account) << account.error().Text();
  EXPECT_EQ(saved.Account.Provider, "quorvel");
  EXPECT_EQ(saved.Account.Email, "relay@example.com");
  EXPECT_EQ(saved.CredentialRef, saved.Account.ID);
  // The callback above only kept a copy, so the row is put in by hand; Disconnect needs it to find
  // the account and its provider.
  repository->rows[saved.Account.ID] = saved;

  ASSERT_FALSE(service.Disconnect(ctx, account->ID));
  EXPECT_TRUE(vault->deletes.empty());
  // For a relay account the remote side is told to disconnect, where other accounts have their
  // secret deleted from the vault.
  EXPECT_EQ(remote->disconnected, std::vector<std::string>{account->ID});
  EXPECT_EQ(repository->rows.at(account->ID).Account.Status, "disconnected");
}

TEST_F(ServiceTest, ConnectRemoteNeedsAnAttachedRelay) {
  // The callback would report success, so the refusal can only come from the relay that was never
  // attached.
  auto account = service.ConnectRemote(ctx, "relay@example.com", "",
                                       [](const Context&, const Record&) { return Error(); });
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kAccountInvalid));
}

TEST_F(ServiceTest, ConnectMicrosoftNeedsTheAuthorizedCapability) {
  auto account = service.ConnectMicrosoft(ctx, "a@contoso.com", "", "token", "{}");
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().Is(kCredentialUnavailable));
  EXPECT_TRUE(receiver->checked.empty());
}

TEST_F(ServiceTest, DisconnectWaitsForTheAccountsReadStateLock) {
  auto account = service.Connect(ctx, GmailRequest());
  ASSERT_TRUE(account);
  // Holds the same per-account lock that Disconnect has to take, so the calls below must wait for
  // this lease.
  auto lease = service.lockReadState(ctx, account->ID);
  ASSERT_TRUE(lease);

  auto [shortCtx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(50));
  EXPECT_TRUE(service.Disconnect(shortCtx, account->ID).Is(DeadlineExceeded));
  cancel();
  // A disconnect that gives up while waiting changes nothing.
  EXPECT_EQ(repository->rows.at(account->ID).Account.Status, "connected");

  // Disconnect blocks this thread, so another one has to release the lease. The 20 ms delay gives
  // Disconnect time to start waiting first.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lease->Release();
  });
  EXPECT_FALSE(service.Disconnect(ctx, account->ID));
  // Must come before lease goes out of scope, as the thread holds a reference to it. Destroying a
  // thread that was not joined would end the process.
  releaser.join();
  EXPECT_EQ(repository->rows.at(account->ID).Account.Status, "disconnected");
}

// A vault whose Put stalls until the test releases it, as a keyring prompt does.
class StallingVault : public FakeVault {
 public:
  Error Put(const Context& ctx, std::string_view ref, std::string_view secret) override {
    // Tells the test that Connect has reached the vault. The wait that follows uses a background
    // context, so only opening release ends it, whatever happens to the caller's context.
    entered.Open();
    (void)release.Wait(Context::Background());
    return FakeVault::Put(ctx, ref, secret);
  }
  Gate entered;
  Gate release;
};

TEST(ServiceLocking, AConnectStalledInTheVaultHoldsUpOnlyConnectsAndDisconnects) {
  auto repository = std::make_shared<FakeRepository>();
  auto vault = std::make_shared<StallingVault>();
  Service service{repository, vault, std::make_shared<FakeReceiver>()};
  auto ctx = Context::Background();
  const std::string other = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Placed directly in the repository, because a Connect for this account would itself stall in
  // the vault.
  repository->rows[other].Account = {other, "qq", "QQ", "o@qq.com", "", "connected",
                                     "",    "",   "",   "",         ""};

  // Result needs some starting value. The thread overwrites it, and it may be read only after that
  // thread is joined.
  Result<mail::Account> connected = Error(kNotFound);
  std::thread connecting([&] { connected = service.Connect(ctx, GmailRequest()); });
  ASSERT_FALSE(vault->entered.Wait(ctx));
  // Lets the connect go on when the checks are done, or after a bound should a
  // check be stuck behind it.
  Gate done;
  std::thread watchdog([&] {
    // The wait ends when done opens or after ten seconds, and release opens either way. A check
    // stuck behind the connect then fails on IsOpen() instead of hanging the run.
    auto [bound, cancel] = WithTimeout(ctx, std::chrono::seconds(10));
    (void)done.Wait(bound);
    cancel();
    vault->release.Open();
  });

  auto lease = service.lockReadState(ctx, other);
  EXPECT_TRUE(lease) << lease.error().Text();
  // The vault is still stalled, so this lock was granted while the connect was in progress.
  EXPECT_FALSE(vault->release.IsOpen()) << "the read-state lock waited for the connect";
  if (lease) lease->Release();

  auto [shortCtx, cancelShort] = WithTimeout(ctx, std::chrono::milliseconds(50));
  auto second = service.Connect(shortCtx, GmailRequest("bob@example.com"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(DeadlineExceeded)) << "a waiting connect ends with its context";
  EXPECT_TRUE(service.Disconnect(shortCtx, other).Is(DeadlineExceeded));
  cancelShort();
  EXPECT_FALSE(vault->release.IsOpen());
  EXPECT_EQ(repository->rows.at(other).Account.Status, "connected");

  // Opening done lets the watchdog open release, which lets the stalled Put return. Joining both
  // threads in turn makes connected ready to read.
  done.Open();
  watchdog.join();
  connecting.join();
  ASSERT_TRUE(connected) << connected.error().Text();
  // Shows that the lock is free again and that Bob's timed-out attempt left no account behind to
  // count as a duplicate.
  EXPECT_TRUE(service.Connect(ctx, GmailRequest("bob@example.com")));
}

TEST(ResolveRecord, CustomAccountsNeedTheirConfiguration) {
  Record record;
  record.Account.ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  record.Account.Provider = "custom";
  record.Account.Email = "me@example.org";
  EXPECT_TRUE(ResolveRecord(record).error().Is(kAccountInvalid));

  // Service name and incoming username are empty and the host is in mixed case. Resolving a stored
  // record normalises these just as connecting does: default name, lower-case host, and the
  // address as username.
  record.Custom = CustomConfig{
      "", "pop3", {"POP.example.org", 995, "tls", ""}, {"smtp.example.org", 465, "tls", ""}};
  auto profile = ResolveRecord(record);
  ASSERT_TRUE(profile) << profile.error().Text();
  EXPECT_EQ(profile->ID, record.Account.ID);
  EXPECT_EQ(profile->Host, "pop.example.org");
  EXPECT_EQ(profile->Name, "自定义邮箱");
  EXPECT_EQ(profile->Custom->Incoming.Username, "me@example.org");
}

}  // namespace
}  // namespace quorvel::accounts
