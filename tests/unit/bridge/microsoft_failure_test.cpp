// The sign-in conversion: the flow's codes with their texts, a refused IMAP
// login as MICROSOFT_IMAP_DENIED, the two REAUTHORIZE values kept apart, and
// everything else through the shared catalogue.
#include <gtest/gtest.h>

#include "adapters/providers/microsoft/errors.h"
#include "bridge/microsoft.h"
#include "core/codes.h"

namespace quorvel::bridge {
namespace {

TEST(MicrosoftFailure, Table) {
  struct Case {
    const char* name;
    Error err;
    const char* code;
    const char* message;  // null: not checked here
  } cases[] = {
      {"configuration", microsoft::kConfiguration, "MICROSOFT_CONFIGURATION",
       "请检查微软应用注册：移动和桌面平台、http://localhost 回调、支持的账户类型，以及 "
       "IMAP.AccessAsUser.All 和 SMTP.Send 委托权限。"},
      {"denied", microsoft::kDenied, "MICROSOFT_DENIED", "你取消了 Microsoft 授权，可以重新登录。"},
      {"the flow's reauthorization", microsoft::kReauthorize, "MICROSOFT_REAUTHORIZE",
       "微软授权已过期或被撤销，请重新登录。"},
      {"network", Wrap("token", microsoft::kNetwork), "MICROSOFT_NETWORK",
       "无法连接微软授权服务，请检查网络后重试。"},
      {"response", microsoft::kResponse, "MICROSOFT_RESPONSE",
       "微软未返回可用的邮箱授权，请检查应用权限后重新登录。"},
      {"IMAP login refused", kAuthFailed, "MICROSOFT_IMAP_DENIED",
       "浏览器授权已完成，但邮箱拒绝 IMAP 访问。请确认输入的是该账户的主邮箱地址，并在 Outlook "
       "或组织后台启用 IMAP。"},
      {"configuration before the IMAP refusal", Error::Join({kAuthFailed, microsoft::kDenied}),
       "MICROSOFT_DENIED", nullptr},
      {"the account's reauthorization is the catalogue's", kMicrosoftReauthorize,
       "MICROSOFT_REAUTHORIZE", nullptr},
      {"cancelled", Canceled, "CANCELED", nullptr},
      {"the five minutes passed", DeadlineExceeded, "TIMEOUT", nullptr},
      {"duplicate", kOperationBusy, "BUSY", nullptr},
      {"no refresh token", kMicrosoftRefreshTokenMissing, "MICROSOFT_REFRESH_TOKEN_MISSING",
       nullptr},
      {"unknown job", kAccountInvalid, "INVALID_ARGUMENT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failure = microsoftFailure(c.err);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code, c.code);
    if (c.message) {
      EXPECT_EQ(failure->Message, c.message);
    }
  }
  EXPECT_FALSE(microsoftFailure({}));
  // The account-level code is not the flow's: the catalogue gives its own text.
  EXPECT_NE(microsoftFailure(kMicrosoftReauthorize)->Message,
            microsoftFailure(microsoft::kReauthorize)->Message);
}

}  // namespace
}  // namespace quorvel::bridge
