// The token vault over real protected files (the keyring of a private Secret
// Service) and the test authority: the 120-second reuse rule at 119 and 121
// seconds, one refresh for concurrent callers that a caller's cancel does not
// abort, the send-scope rule without a request, the verdicts of a failed
// refresh, the checks of PutAuthorized and a stored file, and Delete.
#include "adapters/providers/microsoft/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "adapters/credentials/vault.h"
#include "adapters/providers/microsoft/errors.h"
#include "core/codes.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"
#include "support/secret_service_peer.h"
#include "support/test_authority.h"

namespace quorvel::microsoft {
namespace {

using std::chrono::milliseconds;
using testsupport::TestAuthority;

const std::string kImap = "https://outlook.office.com/IMAP.AccessAsUser.All";
const std::string kSmtp = "https://outlook.office.com/SMTP.Send";
// Start of the fake clock in Unix seconds. Expiry is computed from it and not from real time: a
// set with 121 seconds left expires at 1'900'000'121.
constexpr std::int64_t kNow = 1'900'000'000;

// The keyring is shared by the suite; the authority, reference, directory and vault are new for
// each test, so files and request counts start empty.
class TokenVaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }

  TokenVaultTest() {
    // The reference is already set here, since member initializers run before the constructor's
    // body.
    root = keyring->dir() / ("case-" + ref);
    // One secret service backs both the protection of the token files and the password entries.
    auto service = std::make_shared<credentials::SecretService>();
    auto protection = std::make_shared<credentials::DataProtection>(service);
    store = std::make_shared<credentials::OAuthStore>(protection, (root / "oauth").string());
    passwords = std::make_shared<credentials::Vault>(service, "Quorvel/IMAP/");
    Config config;
    config.authorityHost = testsupport::kTestAuthorityHost;
    config.clientID = testsupport::kTestClientID;
    config.connectTo = {authority.ConnectTo()};
    // The token client and the vault share this clock, so the expiry written after a refresh and
    // the test for reuse are measured on the same time.
    auto clock = [this] { return FromUnixSeconds(now.load()); };
    tokens = std::make_shared<TokenClient>(config, clock);
    // The vault gets a context of its own, separate from the one a caller passes to Get;
    // ConcurrentCallersShareOneRefresh cancels only the latter.
    vault = std::make_shared<TokenVault>(Context::Background(), store, passwords, tokens, clock);
  }

  // A token set of a sign-in that expires `left` seconds from now.
  Token Signed(std::int64_t left, const std::string& scope) {
    // The tokens are really issued by the authority, so a later refresh with them is accepted.
    auto issued = authority.IssueFor("alice@outlook.com", scope);
    Token token;
    token.ClientID = testsupport::kTestClientID;
    token.Authority = "common";
    token.Access = issued.access;
    token.Refresh = issued.refresh;
    token.Type = "Bearer";
    token.ExpiresIn = 3600;
    // Only this value varies; ExpiresIn stays 3600 throughout. A set with 119 seconds left is
    // refreshed all the same, so the vault goes by ExpiresAt.
    token.ExpiresAt = now + left;
    token.Scope = scope;
    return token;
  }

  Token Put(std::int64_t left, const std::string& scope) {
    Token token = Signed(left, scope);
    // PutAuthorized returns an error that is false on success. EXPECT is used because ASSERT
    // cannot return from a function that yields a value.
    EXPECT_FALSE(vault->PutAuthorized(ctx, ref, json::Encode(token)));
    return token;
  }

  // Reads through the store and not the vault, so looking at the file cannot itself set off a
  // refresh. The token set sits in the token member of the stored object.
  Token Stored() {
    auto plain = store->Get(ctx, ref);
    EXPECT_TRUE(plain);
    Token token;
    EXPECT_FALSE(json::DecodeWith(plain->view(), plain->size(), [&](json::ObjectReader& r) {
      r.Object("", [&](json::ObjectReader& o) { o.Get("token", token); });
    }));
    return token;
  }

  // Tokens handed out by IssueFor are not counted; only requests to the token endpoint are.
  std::size_t Requests() const { return authority.TokenRequests().size(); }

  static testsupport::SecretServicePeer* keyring;
  TestAuthority authority;
  const std::string ref = NewUUID();
  std::filesystem::path root;
  std::shared_ptr<credentials::OAuthStore> store;
  std::shared_ptr<credentials::Vault> passwords;
  std::shared_ptr<TokenClient> tokens;
  std::shared_ptr<TokenVault> vault;
  // Atomic because the clock may be read from several caller threads at once.
  std::atomic<std::int64_t> now{kNow};
  Context ctx = Context::Background();
};

testsupport::SecretServicePeer* TokenVaultTest::keyring = nullptr;

TEST_F(TokenVaultTest, ReuseBoundary) {
  // A token is reused only with more than 120 seconds left: 121 is reused, exactly 120 is
  // refreshed, and so is one that expired 5 seconds ago.
  struct Case {
    std::int64_t left;
    bool refreshed;
  } cases[] = {{121, false}, {119, true}, {120, true}, {-5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    // Each row overwrites the set under the same reference, so the count is taken after it.
    const Token put = Put(c.left, kImap + " " + kSmtp);
    const auto before = Requests();
    auto access = vault->Get(ctx, ref);
    ASSERT_TRUE(access) << access.error().Text();
    EXPECT_EQ(Requests(), before + (c.refreshed ? 1 : 0));
    // Both sides are truth values: the returned token equals the stored one exactly when no
    // refresh was due.
    EXPECT_EQ(*access == put.Access, !c.refreshed);
    if (c.refreshed) {
      // The refreshed set is stored, with the refresh token the answer left out.
      const Token stored = Stored();
      EXPECT_EQ(stored.Access, *access);
      EXPECT_EQ(stored.Refresh, put.Refresh);
      // The answer's lifetime of 3600 seconds is added to the fake clock, not to the 119 or fewer
      // seconds that were left.
      EXPECT_EQ(stored.ExpiresAt, kNow + 3600);
      EXPECT_EQ(stored.Scope, put.Scope);
    }
  }
  // The token file is the protected form, readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat((root / "oauth" / (ref + ".bin")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TokenVaultTest, ConcurrentCallersShareOneRefresh) {
  // Ten seconds left forces a refresh, and both scopes are there so that GetForSending may share
  // it with Get.
  Put(10, kImap + " " + kSmtp);
  authority.SetTokenDelay(milliseconds(400));
  auto [impatient, cancel] = WithCancel(Context::Background());
  // Both begin as errors, so a success can only come from the threads.
  Result<std::string> first = Error(Canceled), second = Error(Canceled);
  std::thread a([&] { first = vault->Get(impatient, ref); });
  // Gives the first caller time to start its refresh. The second arrives about 100 ms into the
  // authority's 400 ms delay and must join it instead of sending its own request.
  std::this_thread::sleep_for(milliseconds(100));
  std::thread b([&] { second = vault->GetForSending(ctx, ref); });
  // The first caller gives up while its refresh is on the wire.
  cancel();
  a.join();
  b.join();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(Stored().Access, *second) << "the refresh ran to its end and was stored";
  ASSERT_TRUE(first) << "a caller that stopped waiting still got the refreshed token";
  EXPECT_EQ(*first, *second);
}

TEST_F(TokenVaultTest, SendingNeedsTheSendScope) {
  // Long expired, so a refresh would be due; the scope must therefore be checked before the
  // expiry.
  Put(-100, kImap);
  auto access = vault->GetForSending(ctx, ref);
  ASSERT_FALSE(access);
  EXPECT_TRUE(access.error().Is(kMicrosoftSendAuthRequired));
  EXPECT_EQ(Requests(), 0u) << "no request is made";
  // Receiving still works, and refreshes without asking for the send scope.
  ASSERT_TRUE(vault->Get(ctx, ref));
  EXPECT_EQ(authority.TokenRequests().back().form["scope"], "offline_access " + kImap);
}

TEST_F(TokenVaultTest, FailedRefreshes) {
  // An answer that says nothing about the grant, such as an outage or an empty object, becomes
  // kConnectionFailed; a refusal or revocation becomes kMicrosoftReauthorize. ImportToken differs
  // here and reports an empty object as kResponse.
  struct Case {
    const char* name;
    std::optional<testsupport::TokenFault> fault;
    bool revoke;
    const Code* code;
  } cases[] = {
      {"unusable answer", testsupport::TokenFault{200, "{}"}, false, &kConnectionFailed},
      {"outage", testsupport::TokenFault{503, "busy"}, false, &kConnectionFailed},
      {"denied", testsupport::TokenFault{400, R"({"error":"access_denied"})"}, false,
       &kMicrosoftReauthorize},
      {"misconfigured", testsupport::TokenFault{400, R"({"error":"invalid_client"})"}, false,
       &kMicrosoftReauthorize},
      {"revoked", std::nullopt, true, &kMicrosoftReauthorize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero seconds left makes each row refresh, and a new set keeps the rows independent of each
    // other.
    const Token put = Put(0, kImap);
    if (c.fault) authority.Script(*c.fault);
    // Revoked after Put, so that the token just stored is among those withdrawn.
    if (c.revoke) authority.RevokeAll();
    auto access = vault->Get(ctx, ref);
    ASSERT_FALSE(access);
    EXPECT_TRUE(access.error().Is(*c.code)) << access.error().Text();
    EXPECT_FALSE(access.error().Is(kReauthorize)) << "the flow's verdict stays inside";
    EXPECT_EQ(Stored().Access, put.Access) << "the stored set is unchanged";
  }
}

TEST_F(TokenVaultTest, PutAuthorizedChecks) {
  // Each variant below is a copy of this set with one member spoiled, so the error can be put down
  // to that member.
  Token good = Signed(3600, kImap);
  Token noRefresh = good;
  noRefresh.Refresh.clear();
  Token badRefresh = good;
  badRefresh.Refresh = "r t";
  Token badAccess = good;
  badAccess.Access.clear();
  Token otherTenant = good;
  otherTenant.Authority = "contoso.example";
  struct Case {
    const char* name;
    std::string ref;
    std::string json;
    const Code* code;
    // When true, code is null and the error must be a CredentialFailure at the TOKEN_FORMAT stage;
    // when false, code is compared. An empty refresh token has a code of its own, while one with a
    // space is a format error.
    bool tokenFormat;
  } cases[] = {
      {"reference not a UUID", "acct-1", json::Encode(good), nullptr, true},
      {"malformed JSON", ref, "{\"access_token\":", nullptr, true},
      {"no access token", ref, json::Encode(badAccess), nullptr, true},
      {"oversized", ref, std::string(kMaxTokenBody + 1, ' '), nullptr, true},
      {"empty refresh token", ref, json::Encode(noRefresh), &kMicrosoftRefreshTokenMissing, false},
      {"refresh token with a space", ref, json::Encode(badRefresh), nullptr, true},
      {"bad tenant", ref, json::Encode(otherTenant), &kAccountInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = vault->PutAuthorized(ctx, c.ref, c.json);
    ASSERT_TRUE(err);
    if (c.tokenFormat) {
      auto* failure = err.As<accounts::CredentialFailure>();
      ASSERT_NE(failure, nullptr) << err.Text();
      EXPECT_EQ(failure->Stage, "TOKEN_FORMAT");
      EXPECT_EQ(failure->SystemCode, 0u);
    } else {
      EXPECT_TRUE(err.Is(*c.code)) << err.Text();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(root / "oauth" / (ref + ".bin")));
}

TEST_F(TokenVaultTest, StoredFileChecks) {
  // A file written for another application than its token set names.
  Token token = Signed(3600, kImap);
  // Written straight to the store, to get a file whose outer client_id disagrees with the ClientID
  // inside its token set.
  json::ObjectWriter w;
  w.Field("client_id", "11111111-2222-4333-8444-555555555555").Field("token", ToJSON(token));
  ASSERT_FALSE(store->Put(ctx, ref, w.Dump()));
  auto access = vault->Get(ctx, ref);
  ASSERT_FALSE(access);
  EXPECT_TRUE(access.error().Is(kMicrosoftReauthorize));
  // A set that names neither application nor tenant is the built-in one's.
  token.ClientID.clear();
  token.Authority.clear();
  // Replaces the mismatched file. The set still has 3600 seconds left, so Get returns its access
  // token unchanged.
  ASSERT_FALSE(vault->PutAuthorized(ctx, ref, json::Encode(token)));
  access = vault->Get(ctx, ref);
  ASSERT_TRUE(access) << access.error().Text();
  EXPECT_EQ(*access, token.Access);
  // Damaged plaintext.
  ASSERT_FALSE(store->Put(ctx, ref, "not json"));
  // Unreadable content asks for a new sign-in, whereas a reference that is not a UUID, on the next
  // line, gives kCredentialUnavailable.
  EXPECT_TRUE(vault->Get(ctx, ref).error().Is(kMicrosoftReauthorize));
  EXPECT_TRUE(vault->Get(ctx, "not-a-uuid").error().Is(kCredentialUnavailable));
}

TEST_F(TokenVaultTest, PasswordAccountsAndDelete) {
  // Put stores a password and PutAuthorized a token set. With no token file for the reference, Get
  // returns the password, but GetForSending does not accept it.
  ASSERT_FALSE(vault->Put(ctx, ref, "app-password-1"));
  auto password = vault->Get(ctx, ref);
  ASSERT_TRUE(password) << password.error().Text();
  EXPECT_EQ(*password, "app-password-1");
  EXPECT_TRUE(vault->GetForSending(ctx, ref).error().Is(kMicrosoftReauthorize));

  // The password from above is still there, so the reference now has both a token file and a
  // password entry, and Delete has to remove both.
  Put(3600, kImap);
  ASSERT_TRUE(std::filesystem::exists(root / "oauth" / (ref + ".bin")));
  ASSERT_FALSE(vault->Delete(ctx, ref));
  EXPECT_FALSE(std::filesystem::exists(root / "oauth" / (ref + ".bin")));
  EXPECT_FALSE(passwords->Get(ctx, ref)) << "the password entry went too";
  EXPECT_FALSE(vault->Delete(ctx, ref)) << "deleting twice succeeds";
  EXPECT_TRUE(vault->Delete(ctx, "x").Is(kCredentialUnavailable));
}

}  // namespace
}  // namespace quorvel::microsoft
