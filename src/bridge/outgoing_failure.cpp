/*
 * Chooses the code and text the page sees for an error from two fixed tables, one for attachments
 * and one for sending. Both are searched by the same first-match lookup. outgoingFailure tries
 * them in turn and falls back to the general catalogue, while attachmentFailure stops after its
 * own table.
 */
#include "bridge/outgoing_failure.h"

#include <array>
#include <string_view>

#include "core/codes.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"

namespace quorvel::bridge {
namespace {

// Holds the address of a code, which is read only during a lookup, so building the tables does not
// depend on the codes having been constructed first.
struct Row {
  const Code* code;
  std::string_view publicCode;
  std::string_view message;
};

const std::array<Row, 3> kAttachmentRows{{
    {&attachments::kAttachmentInvalid, "ATTACHMENT_INVALID", "附件信息无效，请重新加载附件列表。"},
    {&attachments::kAttachmentTooLarge, "ATTACHMENT_TOO_LARGE",
     "附件超过限制：单个下载最多 20 MB，发送最多 10 个且合计不超过 20 MB。"},
    {&attachments::kAttachmentUnavailable, "ATTACHMENT_UNAVAILABLE",
     "附件尚未下载或已不可用，请连接邮箱后重试。"},
}};

// Row order decides for errors that carry several codes (joined errors).
const std::array<Row, 7> kSendingRows{{
    {&kAuthFailed, "AUTH_FAILED",
     "发送授权失败，请检查邮箱客户端授权码或认证令牌，以及 SMTP 服务权限。草稿已保留。"},
    {&kConnectionFailed, "CONNECTION_FAILED",
     "无法连接邮件服务器，请检查网络和邮箱服务设置。草稿已保留。"},
    {&outgoing::kOutgoingInvalid, "INVALID_ARGUMENT",
     "请检查收件人、抄送和密送地址（用英文逗号分隔，共最多 50 人），并填写主题和正文。"},
    {&outgoing::kDraftConflict, "DRAFT_CONFLICT",
     "草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。"},
    {&outgoing::kSendUnsupported, "SEND_UNSUPPORTED",
     "此邮箱暂未接入发送，请选择已支持发信的邮箱。"},
    {&outgoing::kSendRejected, "SEND_REJECTED",
     "服务器未接受这封邮件，请检查收件地址及邮箱发送限制。草稿已保留。"},
    {&outgoing::kSendUncertain, "SEND_UNCERTAIN",
     "发送结果无法确认。请先在邮箱网页核对已发送记录或联系收件人；此记录已锁定，避免重复发送。"},
}};

// Here nullopt means that no row matched, not that there was no error; the caller decides what
// comes next.
template <std::size_t N>
std::optional<accounts::Failure> Lookup(const std::array<Row, N>& rows, const Error& err) {
  for (const Row& row : rows) {
    if (err.Is(*row.code)) {
      return accounts::Failure{std::string(row.publicCode), std::string(row.message)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<accounts::Failure> attachmentFailure(const Error& err) {
  return Lookup(kAttachmentRows, err);
}

// The order settles errors with several codes: one carrying both kAttachmentTooLarge and
// kAuthFailed is reported as ATTACHMENT_TOO_LARGE, because the attachment table is searched first.
std::optional<accounts::Failure> outgoingFailure(const Error& err) {
  if (!err) return std::nullopt;
  if (const auto* described = err.As<accounts::PublicFailure>()) return described->Describe();
  if (auto failure = attachmentFailure(err)) return failure;
  if (auto failure = Lookup(kSendingRows, err)) return failure;
  return accounts::FailureOf(err);
}

}  // namespace quorvel::bridge
