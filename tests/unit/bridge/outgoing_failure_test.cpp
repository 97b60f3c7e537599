// The outgoing failure table: its rows in order, matched through wraps and
// joins, with the general catalogue behind it.
#include "bridge/outgoing_failure.h"

#include <gtest/gtest.h>

#include "core/codes.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"

namespace quorvel::bridge {
namespace {

// Each row ties one error to its code and, where given, its exact text. The joined rows fix the
// precedence: Join({kAuthFailed, kAttachmentTooLarge}) names the auth error first and still
// answers ATTACHMENT_TOO_LARGE, so the order of the table decides and not the order inside the
// join. Moving a row in the table can therefore change what a joined error is reported as.
TEST(OutgoingFailure, RowsInOrder) {
  struct Case {
    const char* name;
    Error err;
    const char* code;
    const char* message;  // null: not checked here
  } cases[] = {
      {"attachment invalid", attachments::kAttachmentInvalid, "ATTACHMENT_INVALID",
       "附件信息无效，请重新加载附件列表。"},
      {"attachment too large", attachments::kAttachmentTooLarge, "ATTACHMENT_TOO_LARGE",
       "附件超过限制：单个下载最多 20 MB，发送最多 10 个且合计不超过 20 MB。"},
      {"attachment unavailable", Wrap("files", attachments::kAttachmentUnavailable),
       "ATTACHMENT_UNAVAILABLE", "附件尚未下载或已不可用，请连接邮箱后重试。"},
      {"auth", kAuthFailed, "AUTH_FAILED",
       "发送授权失败，请检查邮箱客户端授权码或认证令牌，以及 SMTP 服务权限。草稿已保留。"},
      {"connection", kConnectionFailed, "CONNECTION_FAILED",
       "无法连接邮件服务器，请检查网络和邮箱服务设置。草稿已保留。"},
      {"invalid draft", outgoing::kOutgoingInvalid, "INVALID_ARGUMENT",
       "请检查收件人、抄送和密送地址（用英文逗号分隔，共最多 50 人），并填写主题和正文。"},
      {"conflict", outgoing::kDraftConflict, "DRAFT_CONFLICT",
       "草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。"},
      {"unsupported", outgoing::kSendUnsupported, "SEND_UNSUPPORTED",
       "此邮箱暂未接入发送，请选择已支持发信的邮箱。"},
      {"rejected", outgoing::kSendRejected, "SEND_REJECTED",
       "服务器未接受这封邮件，请检查收件地址及邮箱发送限制。草稿已保留。"},
      {"uncertain", Wrap("after the final dot", outgoing::kSendUncertain), "SEND_UNCERTAIN",
       "发送结果无法确认。请先在邮箱网页核对已发送记录或联系收件人；此记录已锁定，避免重复发送。"},
      {"attachment row before auth", Error::Join({kAuthFailed, attachments::kAttachmentTooLarge}),
       "ATTACHMENT_TOO_LARGE", nullptr},
      {"auth before uncertain", Error::Join({outgoing::kSendUncertain, kAuthFailed}), "AUTH_FAILED",
       nullptr},
      {"busy from the catalogue", kOperationBusy, "BUSY", nullptr},
      {"disconnected from the catalogue", kAccountDisconnected, "DISCONNECTED", nullptr},
      {"Microsoft denial from the catalogue", kMicrosoftSMTPDenied, "MICROSOFT_SMTP_DENIED",
       nullptr},
      {"not found", kNotFound, "STORAGE_ERROR", nullptr},
      {"cancelled", Canceled, "CANCELED", "操作已取消，已保存的邮件仍保留在本地。"},
      {"deadline", DeadlineExceeded, "TIMEOUT", "连接超时，请检查网络后重试。"},
      {"own public form first",
       Error::Join({kAuthFailed, accounts::CustomFailure::New("CUSTOM_SMTP_FAILED")}),
       "CUSTOM_SMTP_FAILED", nullptr},
  };
  for (const auto& c : cases) {
    auto failure = outgoingFailure(c.err);
    // Has to be an ASSERT: the next lines dereference failure, which would be empty.
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->Code, c.code) << c.name;
    // Without a text the row checks the code alone, so rewording such a message elsewhere does not
    // break this test.
    if (c.message != nullptr) {
      EXPECT_EQ(failure->Message, c.message) << c.name;
    }
  }
  // An empty Error stands for success and must give no failure, not some general entry from the
  // catalogue.
  EXPECT_FALSE(outgoingFailure(Error{}));
  // attachmentFailure answers for fewer errors: outgoingFailure turns this same kDraftConflict
  // into DRAFT_CONFLICT, while here the result is empty and the caller has to deal with the error
  // itself.
  EXPECT_FALSE(attachmentFailure(outgoing::kDraftConflict));
}

}  // namespace
}  // namespace quorvel::bridge
