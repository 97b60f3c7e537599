/*
 * Exercises the ICloudPrivacy object through the dispatch table, with a real icloud::Service over
 * in-memory accounts, sessions and a scripted remote. One test walks through a connection in
 * order: no session, Connect, Status, Aliases, Change, several failures and at last Forget, each
 * step relying on the session state left by the one before. The other opens the gate without a
 * service and expects the same failure from each of the five methods.
 */
#include "bridge/icloud_privacy.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "adapters/mime/address_list_parser.h"
#include "core/codes.h"
#include "modules/icloud/errors.h"
#include "modules/icloud/json.h"

namespace quorvel::bridge {
namespace {

using nlohmann::json;

// Both ids have the form of a UUID, since an id without it is refused as an invalid argument
// before the provider matters.
const std::string kICloud = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kGmail = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Knows two connected accounts that differ only in id and provider, so a failure for the Gmail one
// comes from its provider. Other ids are not found.
class Accounts final : public accounts::Repository {
 public:
  Result<accounts::Record> AccountRecord(const Context&, std::string_view id) override {
    accounts::Record record;
    record.Account.ID = std::string(id);
    record.Account.Status = "connected";
    if (id == kICloud) {
      record.Account.Provider = "icloud";
    } else if (id == kGmail) {
      record.Account.Provider = "gmail";
    } else {
      return kNotFound;
    }
    return record;
  }
  Result<accounts::Record> FindAccount(const Context&, std::string_view,
                                       std::string_view) override {
    return kNotFound;
  }
  Error CreateAccount(const Context&, const accounts::Record&) override { return {}; }
  Error RenameAccount(const Context&, std::string_view, std::string_view) override { return {}; }
  Error DisconnectAccount(const Context&, std::string_view) override { return {}; }
};

// Keeps sessions in a map that a test can inspect. A missing entry gives kNoStoredSession, which
// the service turns into "configured": false and not into an error.
class Sessions final : public icloud::SessionStore {
 public:
  Result<SecureBuffer> Get(const Context&, std::string_view id) override {
    auto found = stored.find(std::string(id));
    if (found == stored.end()) return icloud::kNoStoredSession;
    return SecureBuffer(found->second);
  }
  Error Put(const Context&, std::string_view id, std::string_view bytes) override {
    stored[std::string(id)] = std::string(bytes);
    return {};
  }
  Error Delete(const Context&, std::string_view id) override {
    stored.erase(std::string(id));
    return {};
  }
  std::map<std::string, std::string> stored;
};

// iCloud as far as the bound object needs it: a session that validates and
// one listed alias.
class Remote final : public icloud::Remote {
 public:
  Error Validate(const Context&, icloud::Session& session) override {
    session.DSID = "1";
    return {};
  }
  Result<std::vector<icloud::Alias>> List(const Context&, icloud::Session&) override {
    // The switch affects List alone. Validate and Change go on succeeding, so a test can let the
    // session expire after it has connected.
    if (expired) return icloud::Failure(icloud::kSessionExpired);
    return std::vector<icloud::Alias>{{"a@icloud.com", "id-a", "", true}};
  }
  Error Change(const Context&, icloud::Session&, const icloud::ActionRequest&) override {
    return {};
  }
  bool expired = false;
};

// Shares sessions and remote with the service, so that a test can change or inspect them while the
// object is in use. app is declared before object because object is constructed from it.
class ICloudPrivacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    object.Register(table);
    object.Ready(std::make_shared<icloud::Service>(std::make_shared<Accounts>(), sessions, remote,
                                                   std::make_shared<mime::AddressListParser>()));
  }

  // Sends the arguments as JSON text, as the bridge receives them, and insists on Ran: even a
  // refused argument must come back as an envelope and not as a dispatch status.
  json Call(const char* method, const json& args) const {
    auto result = table.Call("ICloudPrivacy", method, args.dump());
    EXPECT_EQ(result.status, CallStatus::Ran) << method;
    return json::parse(result.body);
  }

  Context app = Context::Background();
  ICloudPrivacy object{app};
  DispatchTable table;
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::shared_ptr<Remote> remote = std::make_shared<Remote>();
};

TEST_F(ICloudPrivacyTest, AnswersEnvelopesInTheirShapes) {
  EXPECT_EQ(Call("Status", json::array({kICloud})),
            json::parse(R"({"data":{"configured":false,"host":"","appleId":""},"error":null})"));
  const json connect = {{"accountId", kICloud},
                        {"host", "icloud.com"},
                        {"appleId", "Jane@iCloud.com"},
                        {"cookieText", "A=1"}};
  EXPECT_EQ(Call("Connect", json::array({connect})), json::parse(R"({"error":null})"));
  EXPECT_EQ(Call("Status", json::array({kICloud}))["data"],
            json::parse(R"({"configured":true,"host":"icloud.com","appleId":"jane@icloud.com"})"));
  EXPECT_EQ(
      Call("Aliases", json::array({kICloud})),
      json::parse(
          R"({"data":[{"email":"a@icloud.com","anonymousId":"id-a","label":"","active":true}],"error":null})"));
  EXPECT_EQ(Call("Change",
                 json::array({json{
                     {"accountId", kICloud}, {"action", "deactivate"}, {"anonymousId", "id-a"}}})),
            json::parse(R"({"error":null})"));

  // Failures: an iCloud failure in its own public form, the shared codes
  // through the shared mapping, list data null.
  remote->expired = true;
  // The session is still stored, so the request gets as far as the remote and fails there.
  auto expired = Call("Aliases", json::array({kICloud}));
  EXPECT_TRUE(expired["data"].is_null());
  EXPECT_EQ(expired["error"]["code"], "ICLOUD_SESSION_EXPIRED");
  EXPECT_EQ(expired["error"]["message"],
            "iCloud 网页会话已失效，或账号没有隐藏邮件地址权限，请更新本地会话。");
  // The account exists and is connected, but its provider is gmail, so there is no iCloud service
  // for it.
  EXPECT_EQ(Call("Status", json::array({kGmail}))["error"]["code"], "DISCONNECTED");
  EXPECT_EQ(Call("Aliases", json::array({"not-a-uuid"}))["error"]["code"], "INVALID_ARGUMENT");
  // Three forms of bad argument give one code: a text that is no UUID, a number where an object
  // belongs, and no argument at all.
  EXPECT_EQ(Call("Connect", json::array({42}))["error"]["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(Call("Forget", json::array())["error"]["code"], "INVALID_ARGUMENT");
  // Forget succeeds although the remote reports an expired session. The map must then be empty,
  // which also shows that no other entry was left by the calls above.
  EXPECT_EQ(Call("Forget", json::array({kICloud})), json::parse(R"({"error":null})"));
  EXPECT_TRUE(sessions->stored.empty());
}

// Ready(nullptr) opens the gate with nothing behind it, so calls answer at once and do not wait.
TEST(ICloudPrivacyWithoutService, AnswersDisconnected) {
  DispatchTable table;
  ICloudPrivacy object(Context::Background());
  object.Register(table);
  object.Ready(nullptr);
  // The account id "x" is no UUID, yet the answer is DISCONNECTED and not INVALID_ARGUMENT: the
  // missing service is reported before the id is checked.
  const std::pair<const char*, const char*> calls[] = {
      {"Status", R"(["x"])"},
      {"Connect", R"([{"accountId":"x"}])"},
      {"Forget", R"(["x"])"},
      {"Aliases", R"(["x"])"},
      {"Change", R"([{"accountId":"x","action":"create"}])"}};
  for (const auto& [method, args] : calls) {
    auto answer = json::parse(table.Call("ICloudPrivacy", method, args).body);
    EXPECT_EQ(answer["error"]["code"], "DISCONNECTED") << method;
  }
}

}  // namespace
}  // namespace quorvel::bridge
