/*
 * Drives the attachment Service with a store, vault, mail receiver and relay held in memory. List
 * asks the store first and goes to a server only when no catalogue is known; Download finds the
 * file in that list, fetches it once and stores the content for the next call. The message
 * identifier decides the source: "inbox-" with validity and uid means the mail server, "remote-"
 * the relay and "draft-" no server at all. The fakes count or log their calls, which is how the
 * tests tell a stored answer from a fetched one.
 */
#include "modules/attachments/service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/codes.h"
#include "modules/attachments/errors.h"

namespace quorvel::attachments {
namespace {

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The store's behaviour in memory, as the attachment queries define it.
class MemoryRepository : public Repository {
 public:
  Result<accounts::Record> AccountRecord(const Context&, std::string_view id) override {
    if (id != record.Account.ID) return kNotFound;
    return record;
  }
  Result<mail::Message> Get(const Context&, const mail::MessageKey& key) override {
    if (!messages.count(key.ID)) return kNotFound;
    return messages[key.ID];
  }
  Result<FileListing> FileList(const Context&, const mail::MessageKey& key) override {
    FileListing l;
    // Found is kept apart from the list itself: a message known to have no attachments is found
    // with an empty list and need not be asked for again. Drafts are found from the start.
    l.Found = catalogs.count(key.ID) > 0 || key.ID.rfind("draft-", 0) == 0;
    // The map is sorted by message and then file identifier, so files come back in that order and
    // not in the order the server listed them.
    for (auto& [k, c] : files) {
      if (k.first == key.ID) {
        File f = c.File;
        // Taken from the cached set on each read, so the flag saved with the catalogue cannot go
        // stale.
        f.Cached = cached.count(k) > 0;
        l.Files.push_back(f);
      }
    }
    return l;
  }
  Error SaveFileList(const Context&, const mail::MessageKey& key,
                     const std::vector<File>& list) override {
    ++saves;
    // emplace leaves an existing entry alone, so saving a list again does not wipe content already
    // downloaded.
    for (const File& f : list) files.emplace(std::make_pair(key.ID, f.ID), Content{f, ""});
    catalogs.insert(key.ID);
    return {};
  }
  Result<Content> FileData(const Context&, const Key& key) override {
    auto k = std::make_pair(key.Message.ID, key.ID);
    // A listed file already has an entry in files, but with empty data. The cached set is what
    // tells it from a file that was really downloaded.
    if (!cached.count(k)) return kAttachmentUnavailable;
    return files[k];
  }
  Error SaveFile(const Context&, const Key& key, const Content& content) override {
    auto k = std::make_pair(key.Message.ID, key.ID);
    files[k] = content;
    cached.insert(k);
    return {};
  }

  accounts::Record record;
  std::map<std::string, mail::Message> messages;
  std::map<std::pair<std::string, std::string>, Content> files;
  std::set<std::pair<std::string, std::string>> cached;
  std::set<std::string> catalogs;
  int saves = 0;
};

class FakeReceiver : public Receiver {
 public:
  Result<std::vector<File>> ListFiles(const Context&, const accounts::Profile& profile,
                                      std::string_view secret, std::uint32_t validity,
                                      std::uint32_t uid) override {
    // Writes the arguments into one string, such as "list gmail app-password 7/15", so a single
    // comparison covers provider, secret, validity and uid.
    calls.push_back("list " + profile.Provider + " " + std::string(secret) + " " +
                    std::to_string(validity) + "/" + std::to_string(uid));
    return listing;
  }
  Result<Content> FetchFile(const Context&, const accounts::Profile&, std::string_view,
                            std::uint32_t, std::uint32_t, const File& file,
                            const Progress& progress) override {
    calls.push_back("fetch " + file.ID);
    // Runs in the middle of the fetch, which lets a test cancel at that point. The fake still
    // returns its content afterwards, as a server might whose answer was already on its way.
    if (onFetch) onFetch();
    progress(2, 4);
    progress(4, 4);
    return Content{file, "data"};
  }

  std::vector<File> listing;
  std::vector<std::string> calls;
  std::function<void()> onFetch;
};

class FakeRemote : public RemoteReceiver {
 public:
  Result<std::vector<File>> ListRemoteFiles(const Context&, const mail::MessageKey&) override {
    ++lists;
    return std::vector<File>{{"r1", "remote.bin", "application/octet-stream", 3, false, ""}};
  }
  Result<Content> FetchRemoteFile(const Context&, const Key&, const File& file,
                                  const Progress& progress) override {
    progress(3, 3);
    return Content{file, "xyz"};
  }
  int lists = 0;
};

class MemoryVault : public accounts::Vault {
 public:
  Result<std::string> Get(const Context&, std::string_view ref) override {
    if (!secrets.count(std::string(ref))) return kCredentialUnavailable;
    return secrets[std::string(ref)];
  }
  Error Put(const Context&, std::string_view, std::string_view) override { return {}; }
  Error Delete(const Context&, std::string_view) override { return {}; }
  std::map<std::string, std::string> secrets;
};

class AttachmentService : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_->record.Account = {kAccount, "gmail", "Me", "me@gmail.com", "", "connected", "", "",
                             "",       "",      ""};
    repo_->record.CredentialRef = kAccount;
    vault_->secrets[kAccount] = "app-password";
    // The identifiers cover good and malformed sources. "inbox-8-1" is left out on purpose, as it
    // serves as the missing message.
    for (const char* id : {"inbox-7-15", "inbox-0-15", "inbox-7-0", "inbox-x-1", "sent-1",
                           "draft-1", "remote-5", "inbox-7-15-9"}) {
      repo_->messages[id] = mail::Message{};
    }
    // Listed as "2" before "1", so the order in a result shows whether it came from the server or
    // from the store.
    receiver_->listing = {{"2", "b.pdf", "application/pdf", 10, false, "base64"},
                          {"1", "a.txt", "text/plain", 4, false, ""}};
  }
  // Without a relay the service gets a null pointer, and relay messages are then unavailable.
  // Services made within one test share the same fakes and so see each other's saved data.
  Service Make(bool withRemote = false) {
    return Service(repo_, vault_, receiver_, withRemote ? remote_ : nullptr);
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<MemoryRepository> repo_ = std::make_shared<MemoryRepository>();
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
  std::shared_ptr<FakeReceiver> receiver_ = std::make_shared<FakeReceiver>();
  std::shared_ptr<FakeRemote> remote_ = std::make_shared<FakeRemote>();
};

TEST_F(AttachmentService, ListFetchesOnceThenServesTheStoredCatalogue) {
  Service s = Make();
  auto first = s.List(ctx_, {kAccount, "inbox-7-15"});
  // The text after << is evaluated only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(receiver_->calls, std::vector<std::string>{"list gmail app-password 7/15"});
  auto second = s.List(ctx_, {kAccount, "inbox-7-15"});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0].ID, "1");  // the store's identifier order
  EXPECT_EQ(receiver_->calls.size(), 1u);
}

// A source that is recognised but has a bad number is invalid; one that names no server message,
// such as "sent-1" or an identifier with four parts, is unavailable. Validity 0 is accepted for
// naver only, and uid 0 not even there.
TEST_F(AttachmentService, SourceResolution) {
  struct Case {
    const char* name;
    std::string message;
    std::string provider;
    std::string status;
    const Code* want;  // null: success
  } cases[] = {
      {"naver validity 0 served", "inbox-0-15", "naver", "connected", nullptr},
      {"validity 0 elsewhere", "inbox-0-15", "gmail", "connected", &kAttachmentInvalid},
      {"uid 0", "inbox-7-0", "naver", "connected", &kAttachmentInvalid},
      {"unparsable validity", "inbox-x-1", "gmail", "connected", &kAttachmentInvalid},
      {"no server source", "sent-1", "gmail", "connected", &kAttachmentUnavailable},
      {"four parts", "inbox-7-15-9", "gmail", "connected", &kAttachmentUnavailable},
      {"relay without relay receiver", "remote-5", "gmail", "connected", &kAttachmentUnavailable},
      {"missing message", "inbox-8-1", "gmail", "connected", &kNotFound},
      {"disconnected account", "inbox-7-15", "gmail", "disconnected", &kAccountDisconnected},
  };
  for (const Case& c : cases) {
    repo_->record.Account.Provider = c.provider;
    repo_->record.Account.Email = "me@" + c.provider + ".com";
    repo_->record.Account.Status = c.status;
    // The naver case saves a catalogue for "inbox-0-15". If it stayed, the gmail case after it
    // would find a stored list and not get as far as the validity check.
    repo_->catalogs.clear();
    auto listed = Make().List(ctx_, {kAccount, c.message});
    if (c.want == nullptr) {
      EXPECT_TRUE(listed) << c.name << ": " << listed.error().Text();
    } else {
      ASSERT_FALSE(listed) << c.name;
      EXPECT_TRUE(listed.error().Is(*c.want)) << c.name << ": " << listed.error().Text();
    }
  }
}

// A braced UUID and a file identifier with a path in it are refused as invalid keys.
TEST_F(AttachmentService, KeysAreChecked) {
  Service s = Make();
  EXPECT_TRUE(s.List(ctx_, {"{" + kAccount + "}", "inbox-7-15"}).error().Is(kAttachmentInvalid));
  EXPECT_TRUE(
      s.Download(ctx_, {{kAccount, "inbox-7-15"}, "../x"}, {}).error().Is(kAttachmentInvalid));
}

TEST_F(AttachmentService, MissingSecretIsACredentialFailure) {
  vault_->secrets.clear();
  auto listed = Make().List(ctx_, {kAccount, "inbox-7-15"});
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Is(kCredentialUnavailable));
}

// A draft exists only in the store, so the empty list is the full answer and not a reason to ask
// the server.
TEST_F(AttachmentService, DraftListTouchesNoServer) {
  auto listed = Make().List(ctx_, {kAccount, "draft-1"});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(receiver_->calls.empty());
}

TEST_F(AttachmentService, DownloadFetchesStoresAndThenServesTheCache) {
  Service s = Make();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto record = [&](std::int64_t c, std::int64_t t) { progress.emplace_back(c, t); };
  Key key{{kAccount, "inbox-7-15"}, "2"};
  auto fetched = s.Download(ctx_, key, record);
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->Data, "data");
  EXPECT_EQ(receiver_->calls.back(), "fetch 2");
  // Drops the reports of the real fetch, so only those of the cached download are compared below.
  progress.clear();
  auto cached = s.Download(ctx_, key, record);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Data, "data");
  // Content from the store is reported once, as complete. The total is the 4 bytes of "data", not
  // the 10 the listing gave for this file.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 4}}));
  EXPECT_EQ(receiver_->calls.size(), 2u);  // one list, one fetch
}

// The listing holds "1" and "2". An identifier of valid form that is not among them is refused
// without a fetch.
TEST_F(AttachmentService, DownloadOfAnUnlistedFileIsInvalid) {
  auto got = Make().Download(ctx_, {{kAccount, "inbox-7-15"}, "9"}, {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kAttachmentInvalid));
}

TEST_F(AttachmentService, CancelledFetchIsNotStored) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture makes a copy under the same name, since C++17 does not let a lambda capture a
  // structured binding directly.
  receiver_->onFetch = [cancel = cancel] { cancel(); };
  auto got = Make().Download(ctx, {{kAccount, "inbox-7-15"}, "1"}, {});
  ASSERT_FALSE(got);
  // The receiver reported success, so this error comes from the service looking at the context
  // again after the fetch. Without that check the content would have been stored.
  EXPECT_TRUE(got.error().Is(Canceled));
  EXPECT_TRUE(repo_->cached.empty());
}

// The relay supplies both the list and the content, and the mail receiver is not called.
TEST_F(AttachmentService, RelayMessagesUseTheRelay) {
  Service s = Make(true);
  auto got = s.Download(ctx_, {{kAccount, "remote-5"}, "r1"}, {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Data, "xyz");
  EXPECT_EQ(remote_->lists, 1);
  EXPECT_TRUE(receiver_->calls.empty());
}

// Content of exactly kMaxContentBytes passes and one byte more fails. File.Bytes is 0 in both, so
// the limit is measured on the data. The other two refusals change one thing each: the target is
// not a draft, or the identifier contains a slash.
TEST_F(AttachmentService, ImportBounds) {
  Service s = Make();
  Content exact{
      {"0f8fad5b-d9cb-469f-a165-70867728950f", "f.bin", "application/octet-stream", 0, false, ""},
      std::string(kMaxContentBytes, 'x')};
  EXPECT_FALSE(s.Import(ctx_, {kAccount, "draft-1"}, exact));
  Content over = exact;
  over.Data.push_back('x');
  EXPECT_TRUE(s.Import(ctx_, {kAccount, "draft-1"}, over).Is(kAttachmentTooLarge));
  EXPECT_TRUE(s.Import(ctx_, {kAccount, "inbox-7-15"}, exact).Is(kAttachmentInvalid));
  Content badID = exact;
  badID.File.ID = "a/b";
  EXPECT_TRUE(s.Import(ctx_, {kAccount, "draft-1"}, badID).Is(kAttachmentInvalid));
}

}  // namespace
}  // namespace quorvel::attachments
