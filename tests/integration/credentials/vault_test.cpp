/*
 * Exercises the credential stores against a running Secret Service: single secrets kept as keyring
 * entries, and larger ones kept in encrypted files whose key is itself a keyring entry. The
 * fixture shares one keyring across its tests and gives each a folder and two references of its
 * own. Many tests plant or move files behind a store's back and then read through it, to pin which
 * error or stage the caller sees. The last test stands outside the fixture and points at a bus
 * that does not exist.
 */
#include "adapters/credentials/vault.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "adapters/credentials/ai_vault.h"
#include "adapters/credentials/custom_vault.h"
#include "adapters/credentials/errors.h"
#include "adapters/credentials/oauth_store.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"
#include "support/process.h"
#include "support/secret_service_peer.h"

namespace quorvel::credentials {
namespace {

// For the test without the fixture, which has no generated reference to use.
const std::string kRef = "3f2b8c1e-7a4d-4e5f-9b6a-1c2d3e4f5a6b";

// One keyring per test process (libsecret keeps its connection to the first
// bus it reached); every test works in folders and references of its own.
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }
  void SetUp() override {
    root = keyring->dir() / ("case-" + ref);
    std::filesystem::create_directories(root);
    // The service object is new for each test but the keyring behind it is not, so the file
    // protection key and other entries can outlive the test that made them.
    service = std::make_shared<SecretService>();
    protection = std::make_shared<DataProtection>(service);
  }

  // Names the folder without creating it, since several tests depend on whether a store creates
  // it.
  std::filesystem::path Folder(const char* name) { return root / "data" / name; }

  static testsupport::SecretServicePeer* keyring;
  // GoogleTest builds a new fixture object for each test, so these initialisers run every time and
  // give fresh references.
  const std::string ref = NewUUID();
  const std::string otherRef = NewUUID();
  std::filesystem::path root;
  std::shared_ptr<SecretService> service;
  std::shared_ptr<DataProtection> protection;
  Context ctx = Context::Background();
};

testsupport::SecretServicePeer* SecretServiceTest::keyring = nullptr;

// Null when the error carries no credential failure, which is why most callers assert on it before
// reading the stage.
const accounts::CredentialFailure* StageOf(const Error& err) {
  return err.As<accounts::CredentialFailure>();
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SecretServiceTest, VaultPutGetDelete) {
  Vault vault(service, "Quorvel/IMAP/");
  ASSERT_FALSE(vault.Put(ctx, ref, "app-password-1"));
  auto secret = vault.Get(ctx, ref);
  ASSERT_TRUE(secret) << secret.error().Text();
  EXPECT_EQ(*secret, "app-password-1");

  // A second Put under the same reference replaces the secret instead of failing.
  ASSERT_FALSE(vault.Put(ctx, ref, "app-password-2"));
  EXPECT_EQ(*vault.Get(ctx, ref), "app-password-2");
  // Another prefix is another namespace.
  EXPECT_TRUE(Vault(service, "Quorvel/AI/").Get(ctx, ref).error().Is(kNoCredential));

  ASSERT_FALSE(vault.Delete(ctx, ref));
  EXPECT_TRUE(vault.Get(ctx, ref).error().Is(kNoCredential));
  // Deleting an entry that is already gone counts as success, so a cleanup can be repeated.
  EXPECT_FALSE(vault.Delete(ctx, ref));
}

// The default bounds are 8 to 128 bytes inclusive, tested on both sides of each edge: 7 and 129
// are refused, 8 and 128 accepted.
TEST_F(SecretServiceTest, VaultSecretSizeBounds) {
  Vault vault(service, "Quorvel/IMAP/");
  EXPECT_TRUE(vault.Put(ctx, ref, std::string(7, 's')).Is(kInvalidSize));
  EXPECT_TRUE(vault.Put(ctx, ref, std::string(129, 's')).Is(kInvalidSize));
  EXPECT_FALSE(vault.Put(ctx, ref, std::string(8, 's')));
  EXPECT_FALSE(vault.Put(ctx, ref, std::string(128, 's')));
  EXPECT_EQ(vault.Get(ctx, ref)->size(), 128u);

  // An entry larger than this vault's bound, written by a vault with a larger one.
  Vault wide(service, "Quorvel/IMAP/", Vault::kMaxAssistantKey);
  ASSERT_FALSE(wide.Put(ctx, ref, std::string(300, 'k')));
  // The bound applies to reads as well. The 300 bytes are well formed for the wide vault, yet this
  // one reports kInvalidStored, a different error from the kInvalidSize of a refused write.
  EXPECT_TRUE(vault.Get(ctx, ref).error().Is(kInvalidStored));
}

// Pins the order between the two prefixes: reads try the current one first and then the legacy
// one, writes go to the current one, and deletes clear both.
TEST_F(SecretServiceTest, AssistantKeyFallsBackToTheLegacyPrefix) {
  Vault current(service, "Quorvel/AI/", Vault::kMaxAssistantKey);
  Vault legacy(service, "Quorvel/AI/DeepSeek/", Vault::kMaxAssistantKey);
  AIVault vault(current, legacy);
  ASSERT_FALSE(legacy.Put(ctx, ref, "sk-legacy-key"));
  EXPECT_EQ(*vault.Get(ctx, ref), "sk-legacy-key");

  // 203 characters, more than the default bound of 128, so this Put works only with the larger
  // assistant limit.
  const std::string longKey = "sk-" + std::string(200, 'n');
  ASSERT_FALSE(vault.Put(ctx, ref, longKey));
  EXPECT_EQ(*current.Get(ctx, ref), longKey);
  // Writing leaves the legacy entry as it was; the new key merely hides it from reads.
  EXPECT_EQ(*legacy.Get(ctx, ref), "sk-legacy-key");
  EXPECT_EQ(*vault.Get(ctx, ref), longKey);

  // Both entries have to go. If the legacy one stayed, the next Get would fall back to it and
  // bring a deleted key back.
  ASSERT_FALSE(vault.Delete(ctx, ref));
  EXPECT_TRUE(current.Get(ctx, ref).error().Is(kNoCredential));
  EXPECT_TRUE(legacy.Get(ctx, ref).error().Is(kNoCredential));
  EXPECT_TRUE(vault.Get(ctx, ref).error().Is(kNoCredential));
}

TEST_F(SecretServiceTest, ProtectedFileRoundTripIsPrivateAndNotPlain) {
  OAuthStore store(protection, Folder("oauth").string());
  const std::string plaintext = R"({"access_token":"plain-token-value"})";
  Error put = store.Put(ctx, ref, plaintext);
  ASSERT_FALSE(put) << put.Text();
  auto read = store.Get(ctx, ref);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->view(), plaintext);

  const auto file = Folder("oauth") / (ref + ".bin");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Folder("oauth").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string onDisk = testsupport::ReadFile(file);
  // Protection adds a fixed number of bytes whatever the content, so the size on disk can be
  // predicted exactly.
  EXPECT_EQ(onDisk.size(), plaintext.size() + DataProtection::kOverhead);
  EXPECT_EQ(onDisk.find("plain-token-value"), std::string::npos);

  ASSERT_FALSE(store.Delete(ctx, ref));
  // The file store has its own error for an absent secret, kFileNotExist, where a keyring vault
  // answers kNoCredential.
  EXPECT_TRUE(store.Get(ctx, ref).error().Is(kFileNotExist));
  EXPECT_FALSE(store.Delete(ctx, ref));
}

TEST_F(SecretServiceTest, FileWrittenUnderAnotherKeyFailsToDecrypt) {
  OAuthStore store(protection, Folder("oauth").string());
  ASSERT_FALSE(store.Put(ctx, ref, "first key's secret"));
  const auto file = Folder("oauth") / (ref + ".bin");
  // Kept so the same bytes can be put back once a different key is in use.
  const std::string underFirstKey = testsupport::ReadFile(file);

  // Without a key a read fails and does not make one.
  ASSERT_FALSE(service->Clear(ctx, Schema::kDataProtection, "file-protection-key"));
  auto noKey = store.Get(ctx, ref);
  ASSERT_FALSE(noKey);
  ASSERT_NE(StageOf(noKey.error()), nullptr) << noKey.error().Text();
  EXPECT_EQ(StageOf(noKey.error())->Stage, "DECRYPT");
  // Looks in the keyring directly. A key made during a read could not open any existing file, so
  // the failed Get must leave the entry absent.
  EXPECT_FALSE(service->Lookup(ctx, Schema::kDataProtection, "file-protection-key")->has_value());

  // A write makes a new key; the old file stays unreadable under it.
  ASSERT_FALSE(store.Put(ctx, otherRef, "second key's secret"));
  testsupport::WriteFile(file, underFirstKey);
  auto stale = store.Get(ctx, ref);
  ASSERT_FALSE(stale);
  ASSERT_NE(StageOf(stale.error()), nullptr);
  EXPECT_EQ(StageOf(stale.error())->Stage, "DECRYPT");
  // One error answers both questions: the stage says where it failed, and the general
  // kCredentialUnavailable still matches.
  EXPECT_TRUE(stale.error().Is(kCredentialUnavailable));
  EXPECT_EQ(store.Get(ctx, otherRef)->view(), "second key's secret");
}

// Both stores share one protection object and so one key. A failure to decrypt here therefore
// comes from the name the content was sealed under, not from the key.
TEST_F(SecretServiceTest, FileIsBoundToItsFolderAndReference) {
  OAuthStore oauth(protection, Folder("oauth").string());
  OAuthStore custom(protection, Folder("custom-accounts").string());
  ASSERT_FALSE(oauth.Put(ctx, ref, "token set"));
  const std::string sealed = testsupport::ReadFile(Folder("oauth") / (ref + ".bin"));
  // The same folder with another reference: a file copied over another account's name must not
  // open.
  testsupport::WriteFile(Folder("oauth") / (std::string(otherRef) + ".bin"), sealed);
  EXPECT_EQ(StageOf(oauth.Get(ctx, otherRef).error())->Stage, "DECRYPT");
  std::filesystem::create_directories(Folder("custom-accounts"));
  // The same reference in another folder: the folder name is part of the binding too.
  testsupport::WriteFile(Folder("custom-accounts") / (ref + ".bin"), sealed);
  EXPECT_EQ(StageOf(custom.Get(ctx, ref).error())->Stage, "DECRYPT");

  // A moved data directory keeps its files readable.
  std::filesystem::rename(root / "data", root / "moved");
  // The parent changed from data to moved but the last folder is still oauth. The binding thus
  // covers the folder's own name and not the full path.
  OAuthStore moved(protection, (root / "moved" / "oauth").string());
  EXPECT_EQ(moved.Get(ctx, ref)->view(), "token set");
}

TEST_F(SecretServiceTest, OversizedFilesAreRefused) {
  OAuthStore store(protection, Folder("oauth").string());
  EXPECT_TRUE(store.Put(ctx, ref, std::string(DataProtection::kMaxPlaintext + 1, 'x'))
                  .Is(kInvalidProtected));
  // Exactly the limit is accepted and reads back whole; one byte more was refused above.
  ASSERT_FALSE(store.Put(ctx, ref, std::string(DataProtection::kMaxPlaintext, 'x')));
  EXPECT_EQ(store.Get(ctx, ref)->size(), DataProtection::kMaxPlaintext);

  testsupport::WriteFile(Folder("oauth") / (ref + ".bin"),
                         std::string(DataProtection::kMaxProtected + 1, 'x'));
  // The size is judged before any decryption, so the answer is kInvalidProtected and not a DECRYPT
  // stage.
  EXPECT_TRUE(store.Get(ctx, ref).error().Is(kInvalidProtected));
}

TEST_F(SecretServiceTest, FailedReplaceKeepsTheOldFileAndNoTemporaryFile) {
  OAuthStore store(protection, Folder("oauth").string());
  ASSERT_FALSE(store.Put(ctx, ref, "old secret"));
  // Stands in for the rename step and fails the way rename(2) does, with -1 and errno set. EXDEV
  // must come back as the SystemCode below.
  OAuthStore failing(protection, Folder("oauth").string(), [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  });
  Error err = failing.Put(ctx, ref, "new secret");
  ASSERT_NE(StageOf(err), nullptr) << err.Text();
  EXPECT_EQ(StageOf(err)->Stage, "REPLACE");
  EXPECT_EQ(StageOf(err)->SystemCode, static_cast<std::uint32_t>(EXDEV));
  EXPECT_EQ(store.Get(ctx, ref)->view(), "old secret");
  // Exactly one entry may remain: the finished file. A leftover temporary file would show up here
  // as a second name.
  EXPECT_EQ(Entries(Folder("oauth")), std::vector<std::string>{ref + ".bin"});
}

TEST_F(SecretServiceTest, DirectoryThatCannotBeCreatedIsItsOwnStage) {
  // A plain file takes the place of the parent folder, so creating data/oauth beneath it has to
  // fail.
  testsupport::WriteFile(root / "data", "a file where the folder should be");
  OAuthStore store(protection, Folder("oauth").string());
  Error err = store.Put(ctx, ref, "secret");
  ASSERT_NE(StageOf(err), nullptr) << err.Text();
  EXPECT_EQ(StageOf(err)->Stage, "DIRECTORY");
  EXPECT_NE(StageOf(err)->SystemCode, 0u);
}

TEST_F(SecretServiceTest, ReferencesAreCheckedFirst) {
  Vault vault(service, "Quorvel/IMAP/");
  OAuthStore store(protection, Folder("oauth").string());
  // Lengths just below and above the required 36, then a value of the right length with a slash
  // where the last dash belongs, then one that tries to climb out of the folder.
  const std::string bad[] = {std::string(35, 'a'), std::string(37, 'a'),
                             "3f2b8c1e-7a4d-4e5f-9b6a/1c2d3e4f5a6b",
                             "../2b8c1e-7a4d-4e5f-9b6a-1c2d3e4f5a6b"};
  for (const auto& ref : bad) {
    EXPECT_TRUE(vault.Put(ctx, ref, "secret-value").Is(kInvalidReference)) << ref;
    EXPECT_TRUE(vault.Get(ctx, ref).error().Is(kInvalidReference)) << ref;
    EXPECT_TRUE(vault.Delete(ctx, ref).Is(kInvalidReference)) << ref;
    EXPECT_TRUE(store.Put(ctx, ref, "secret").Is(kInvalidReference)) << ref;
    EXPECT_TRUE(store.Get(ctx, ref).error().Is(kInvalidReference)) << ref;
  }
  // The file store wants a UUID; the credential target only its length and characters.
  EXPECT_TRUE(store.Put(ctx, std::string(36, 'z'), "secret").Is(kInvalidReference));
  EXPECT_FALSE(vault.Put(ctx, std::string(36, 'z'), "secret-value"));
  // Every Put on the file store was refused, and none got as far as creating the folder, so the
  // reference is checked before the disk is touched.
  EXPECT_FALSE(std::filesystem::exists(Folder("oauth")));
}

// PutCustom writes the pair to the file store and Put writes to the inner vault, while Get serves
// both through one call.
TEST_F(SecretServiceTest, CustomVaultLooksInTheFileStoreThenTheInnerVault) {
  auto passwords = std::make_shared<Vault>(service, "Quorvel/IMAP/");
  auto files = std::make_shared<OAuthStore>(protection, Folder("custom-accounts").string());
  CustomVault vault(passwords, files);
  const std::string pair = R"({"Incoming":"in pass","Outgoing":"out pass"})";

  ASSERT_FALSE(vault.PutCustom(ctx, ref, pair));
  EXPECT_EQ(*vault.Get(ctx, ref), pair);
  ASSERT_FALSE(vault.Put(ctx, otherRef, "app-password"));
  EXPECT_EQ(*vault.Get(ctx, otherRef), "app-password");
  // The content is checked as well as the reference: text that is not a password pair is refused.
  EXPECT_TRUE(vault.PutCustom(ctx, otherRef, "not a pair").Is(kCredentialUnavailable));
  EXPECT_TRUE(vault.PutCustom(ctx, std::string(36, 'z'), pair).Is(kAccountInvalid));
  // This vault holds passwords only, so the OAuth entry points refuse even a reference that has a
  // valid pair stored.
  EXPECT_TRUE(vault.PutAuthorized(ctx, ref, "{}").Is(kMicrosoftOAuthRequired));
  EXPECT_TRUE(vault.GetForSending(ctx, ref).error().Is(kMicrosoftOAuthRequired));

  ASSERT_FALSE(vault.Delete(ctx, ref));
  ASSERT_FALSE(vault.Delete(ctx, otherRef));
  EXPECT_TRUE(vault.Get(ctx, ref).error().Is(kNoCredential));
  // Deleting what was never stored succeeds in every layer.
  EXPECT_FALSE(vault.Delete(ctx, ref));
  // A damaged password file keeps its stage.
  std::filesystem::create_directories(Folder("custom-accounts"));
  testsupport::WriteFile(Folder("custom-accounts") / (ref + ".bin"), "garbage bytes");
  // A damaged file must end the lookup. Falling through to the inner vault would report
  // kNoCredential and hide that a stored password can no longer be read.
  auto damaged = vault.Get(ctx, ref);
  ASSERT_NE(StageOf(damaged.error()), nullptr);
  EXPECT_EQ(StageOf(damaged.error())->Stage, "DECRYPT");
}

// Cancellation and an expired deadline stay distinct errors. Both contexts have ended before the
// call is made, so the outcome does not depend on timing.
TEST_F(SecretServiceTest, EndedContextEndsTheCall) {
  Vault vault(service, "Quorvel/IMAP/");
  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_TRUE(vault.Put(cancelled, ref, "app-password").Is(Canceled));
  auto [expired, stop] = WithTimeout(ctx, std::chrono::milliseconds(0));
  EXPECT_TRUE(vault.Get(expired, ref).error().Is(DeadlineExceeded));
  stop();
}

// Needs a process in which libsecret has not connected yet, because it would keep using the bus it
// reached first.
TEST(SecretServiceMissing, AnswersCredentialUnavailable) {
  testsupport::TempDir dir{"quorvel-no-bus"};
  // The folder is new and empty, so nothing can be listening at this path.
  const std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto service = std::make_shared<SecretService>();
  Vault vault(service, "Quorvel/IMAP/");
  auto ctx = Context::Background();
  Error put = vault.Put(ctx, kRef, "app-password");
  EXPECT_TRUE(put.Is(kCredentialUnavailable)) << put.Text();
  EXPECT_EQ(accounts::FailureOf(put)->Code, "CREDENTIAL_UNAVAILABLE");
  EXPECT_TRUE(vault.Get(ctx, kRef).error().Is(kCredentialUnavailable));

  OAuthStore store(std::make_shared<DataProtection>(service), (dir.path() / "oauth").string());
  Error protect = store.Put(ctx, kRef, "secret");
  ASSERT_NE(StageOf(protect), nullptr) << protect.Text();
  // Sealing comes before any work on the disk: the failure is ENCRYPT, not DIRECTORY, and the
  // folder is never created.
  EXPECT_EQ(StageOf(protect)->Stage, "ENCRYPT");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "oauth"));
}

}  // namespace
}  // namespace quorvel::credentials
