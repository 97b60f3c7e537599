/*
 * Pins how an internal error becomes the public pair of code and text through FailureOf, and which
 * errors CredentialError lets through unchanged. Many rows join or wrap several errors in one
 * value, because the outcome depends on which of them is tested first. The remaining tests cover
 * the custom and credential failures on their own, then run CredentialError and FailureOf in
 * sequence.
 */
#include "modules/accounts/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::accounts {
namespace {

// An error of another module that carries its own public form.
struct RelayFailureForTest final : ErrorPayload, PublicFailure {
  std::string Text() const override { return "relay"; }
  // Wraps a code that has a public form of its own, AUTH_FAILED. The row expecting RELAY_DOWN
  // therefore proves that Describe is asked before the wrapped code is looked up.
  Error Unwrap() const override { return kAuthFailed; }
  Failure Describe() const override { return {"RELAY_DOWN", "relay text"}; }
};

// Has no public form, so even joined with kReadStateSyncFailed it ends as STORAGE_ERROR, whereas
// kAuthFailed in the same place surfaces as itself.
constexpr Code kUnlistedNetworkError{"dial tcp: connection reset"};
// The sign-in flow's verdict has the same text as the account-level code.
constexpr Code kFlowReauthorize{"MICROSOFT_REAUTHORIZE"};

struct Case {
  std::string name;
  Error err;
  // Empty only when there is no error; any error has a public form.
  std::optional<Failure> want;
};

// Text of the fallback STORAGE_ERROR, which plain messages and codes without a form of their own
// receive.
const std::string kStorage = "本地账户或邮件数据暂时不可用，请重试。";
const std::string kCanceled = "操作已取消，已保存的邮件仍保留在本地。";
const std::string kTimeout = "连接超时，请检查网络后重试。";

// Joined rows put the expected winner in different places, so precedence cannot rest on the order
// in Join. A custom failure wins over cancellation, a credential failure and a listed code; a
// missing refresh token wins over cancellation; cancellation wins over deadline expiry and listed
// codes. A credential failure's stage forms the public code: "DECRYPT" with 13 gives
// CREDENTIAL_DECRYPT and a text ending in the number and the stage, while the unknown "FLUSH" with
// 5 loses both and becomes CREDENTIAL_UNAVAILABLE.
TEST(FailureOf, OrderOfTests) {
  const std::vector<Case> cases = {
      {"no error", Error{}, std::nullopt},
      {"read-state failure joined with auth failure",
       Error::Join({kReadStateSyncFailed, kAuthFailed}),
       Failure{"AUTH_FAILED",
               "授权失败，请检查客户端授权码或应用专用密码，以及邮箱的 IMAP 访问权限。"}},
      {"read-state failure joined with an unlisted network error",
       Error::Join({kReadStateSyncFailed, kUnlistedNetworkError}),
       Failure{"STORAGE_ERROR", kStorage}},
      {"invalid account surfaces as INVALID_ARGUMENT", Wrap("connect", kAccountInvalid),
       Failure{"INVALID_ARGUMENT", "请检查邮箱地址、服务商、显示名称和授权信息。"}},
      {"duplicate account surfaces as ACCOUNT_EXISTS", kAccountDuplicate,
       Failure{"ACCOUNT_EXISTS", "这个邮箱已经连接，请在账户设置中同步。"}},
      {"disconnected account surfaces as DISCONNECTED", kAccountDisconnected,
       Failure{"DISCONNECTED", "账户已断开连接，请重新填写授权信息。"}},
      {"busy operation surfaces as BUSY", kOperationBusy,
       Failure{"BUSY", "已有操作正在进行，请稍后再试。"}},
      {"send authorization precedes every later row",
       Error::Join({kMessageTooLarge, kAuthFailed, kMicrosoftSendAuthRequired}),
       Failure{"MICROSOFT_SEND_AUTH_REQUIRED",
               "微软账户尚未授权发送。请在应用注册中添加 SMTP.Send "
               "委托权限，再断开此账户并重新 Microsoft 登录。草稿和本地邮件会保留。"}},
      {"account-level reauthorization", kMicrosoftReauthorize,
       Failure{"MICROSOFT_REAUTHORIZE",
               "微软授权已失效或原应用无法刷新令牌。请在原来源更新授权后重新导入，或断开后使用 "
               "Microsoft 登录；本地邮件会保留。"}},
      {"the flow's reauthorization is another value", kFlowReauthorize,
       Failure{"STORAGE_ERROR", kStorage}},
      {"NOT_FOUND is not in the table", kNotFound, Failure{"STORAGE_ERROR", kStorage}},
      {"credential failure with a system code",
       Wrap("save token", CredentialFailure::New("DECRYPT", 13)),
       Failure{"CREDENTIAL_DECRYPT",
               "系统无法解密已保存的微软授权，请使用原系统用户或重新登录。 系统错误码：13。 "
               "[DECRYPT]"}},
      {"credential failure without a system code", CredentialFailure::New("WRITE"),
       Failure{"CREDENTIAL_WRITE", "无法写入加密后的微软授权。 [WRITE]"}},
      {"credential failure of an unknown stage", CredentialFailure::New("FLUSH", 5),
       Failure{"CREDENTIAL_UNAVAILABLE", "微软授权存储不可用，请重新登录。"}},
      {"credential failure precedes the table although it is CREDENTIAL_UNAVAILABLE",
       Error::Join({kAuthFailed, CredentialFailure::New("READ")}),
       Failure{"CREDENTIAL_READ", "无法读取微软授权文件。 [READ]"}},
      {"plain CREDENTIAL_UNAVAILABLE uses its row", kCredentialUnavailable,
       Failure{"CREDENTIAL_UNAVAILABLE", "无法读取或保存系统凭据，请重新授权或检查系统凭据服务。"}},
      {"missing refresh token precedes cancellation",
       Error::Join({Canceled, kMicrosoftRefreshTokenMissing}),
       Failure{"MICROSOFT_REFRESH_TOKEN_MISSING",
               "微软未返回保持登录所需的刷新令牌。请重新登录并允许保持邮箱连接（offline_"
               "access）。"}},
      {"wrapped custom failure wins over every later step",
       Wrap("receive", Error::Join({Canceled, kAuthFailed, CustomFailure::New("POP3_UIDL_REQUIRED"),
                                    CredentialFailure::New("READ")})),
       Failure{"POP3_UIDL_REQUIRED",
               "POP3 服务器未提供有效 UIDL，无法安全去重；请启用 UIDL 或使用 IMAP。"}},
      {"custom failure of any other value keeps its code", CustomFailure::New("CUSTOM_ODD"),
       Failure{"CUSTOM_ODD", "自定义邮箱连接失败，请检查服务器、端口、加密方式和登录信息。"}},
      {"another module's public failure", Wrap("relay", Error::Typed<RelayFailureForTest>()),
       Failure{"RELAY_DOWN", "relay text"}},
      {"cancellation precedes the table", Error::Join({kAuthFailed, Canceled}),
       Failure{"CANCELED", kCanceled}},
      {"cancellation precedes deadline expiry", Error::Join({DeadlineExceeded, Canceled}),
       Failure{"CANCELED", kCanceled}},
      {"deadline expiry", Wrap("fetch", DeadlineExceeded), Failure{"TIMEOUT", kTimeout}},
      {"plain message", Error::Message("disk I/O error"), Failure{"STORAGE_ERROR", kStorage}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.err), c.want) << c.name;
  }
}

TEST(CustomFailure, KnownCodesAndText) {
  const std::vector<Failure> known = {
      {"CUSTOM_SMTP_FAILED", "SMTP 连接或认证失败，请检查发件服务器及登录信息；测试没有发送邮件。"},
      {"CUSTOM_SERVER_CHANGED", "重新连接时请使用原收件服务器、协议和用户名，避免与已有邮件混用。"},
      {"CUSTOM_INCOMING_FAILED",
       "收件服务器连接或认证失败，请检查主机、端口、加密方式和收件密码。"},
  };
  for (const auto& f : known) {
    // The code passed in serves as the error's own text and as its public code; the message for
    // the user is looked up from it.
    Error err = CustomFailure::New(f.Code);
    EXPECT_EQ(err.Text(), f.Code);
    EXPECT_EQ(FailureOf(err), f);
  }
}

TEST(CredentialFailure, WrapsCredentialUnavailable) {
  // Wrapped on purpose: Is and As both have to look through the added context to reach the failure
  // beneath.
  Error err = Wrap("oauth", CredentialFailure::New("REPLACE", 2));
  EXPECT_TRUE(err.Is(kCredentialUnavailable));
  EXPECT_EQ(err.Text(), "oauth: CREDENTIAL_REPLACE");
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(err.As<CredentialFailure>(), nullptr);
  EXPECT_EQ(err.As<CredentialFailure>()->SystemCode, 2u);
}

// Errors that call for something other than entering the credential again must survive; the rest
// collapse into kCredentialUnavailable.
TEST(CredentialError, KeepsReasonsThatNeedAnotherAction) {
  const Error credentialNotFound = Error::Message("secret not found");
  struct Normalisation {
    std::string name;
    Error err;
    // True if the error must come back with its text intact, false if kCredentialUnavailable must
    // replace it.
    bool kept;
  };
  const std::vector<Normalisation> cases = {
      {"not found in the secret store", credentialNotFound, false},
      {"auth failure", kAuthFailed, false},
      {"credential failure", Wrap("custom", CredentialFailure::New("READ")), true},
      {"missing refresh token", kMicrosoftRefreshTokenMissing, true},
      {"account-level reauthorization", kMicrosoftReauthorize, true},
      {"the flow's reauthorization", kFlowReauthorize, false},
      {"send authorization", kMicrosoftSendAuthRequired, true},
      {"connection failure", Wrap("token endpoint", kConnectionFailed), true},
      {"cancellation", Canceled, true},
      {"deadline expiry", Wrap("keyring", DeadlineExceeded), true},
  };
  for (const auto& c : cases) {
    Error got = CredentialError(c.err);
    if (c.kept) {
      // The text includes any prefix from Wrap, such as "keyring: ", so losing the context would
      // fail here as well.
      EXPECT_EQ(got.Text(), c.err.Text()) << c.name;
    } else {
      ASSERT_NE(got.code(), nullptr) << c.name;
      // Compares addresses, so another code with the same text would not pass.
      EXPECT_EQ(got.code(), &kCredentialUnavailable) << c.name;
    }
  }
  // No error must stay no error, or a successful vault call would be reported as a failure.
  EXPECT_FALSE(CredentialError(Error{}));
  // Runs both steps: the deadline survives CredentialError and becomes TIMEOUT, while the plain
  // message in the next check is replaced and becomes CREDENTIAL_UNAVAILABLE.
  EXPECT_EQ(FailureOf(CredentialError(Wrap("keyring", DeadlineExceeded)))->Code, "TIMEOUT");
  EXPECT_EQ(FailureOf(CredentialError(credentialNotFound))->Code, "CREDENTIAL_UNAVAILABLE");
}

}  // namespace
}  // namespace quorvel::accounts
