/*
 * Turns an Error into the code and text shown to the user, and narrows errors that come from a
 * vault. FailureOf tries its tests in a fixed order, from the most specific (a payload that
 * describes itself, then a credential stage) through cancellation and timeout to the table, and
 * ends in a catch-all. CredentialError works earlier on the path: what it replaces there can no
 * longer be told apart by FailureOf. The tables are constant, so no call affects another.
 */
#include "modules/accounts/failure.h"

#include <array>
#include <string_view>

namespace quorvel::accounts {
namespace {

// The public code may differ from the sentinel: kAccountDuplicate goes out as ACCOUNT_EXISTS. Keep
// the array size equal to the number of rows, because a surplus row would have a null code, which
// FailureOf dereferences.
struct Row {
  const Code* code;
  std::string_view publicCode;
  std::string_view message;
};

// Row order decides for errors that carry several codes (joined errors).
const std::array<Row, 13> kTable{{
    {&kMicrosoftSendAuthRequired, "MICROSOFT_SEND_AUTH_REQUIRED",
     "微软账户尚未授权发送。请在应用注册中添加 SMTP.Send "
     "委托权限，再断开此账户并重新 Microsoft 登录。草稿和本地邮件会保留。"},
    {&kMicrosoftSMTPDenied, "MICROSOFT_SMTP_DENIED",
     "微软拒绝了发送授权。请重新授权 SMTP.Send；组织邮箱还需管理员确认此邮箱允许 SMTP "
     "AUTH。草稿已保留。"},
    {&kMicrosoftReauthorize, "MICROSOFT_REAUTHORIZE",
     "微软授权已失效或原应用无法刷新令牌。请在原来源更新授权后重新导入，或断开后使用 Microsoft "
     "登录；本地邮件会保留。"},
    {&kMicrosoftOAuthRequired, "MICROSOFT_OAUTH_REQUIRED",
     "Microsoft 邮箱需要在系统浏览器中授权登录，不支持输入邮箱密码。"},
    {&kAccountInvalid, "INVALID_ARGUMENT", "请检查邮箱地址、服务商、显示名称和授权信息。"},
    {&kGmailAppPasswordInvalid, "GMAIL_APP_PASSWORD_INVALID",
     "请输入 Google 生成的 16 位应用专用密码，可以保留分组空格。"},
    {&kAccountDuplicate, "ACCOUNT_EXISTS", "这个邮箱已经连接，请在账户设置中同步。"},
    {&kAccountDisconnected, "DISCONNECTED", "账户已断开连接，请重新填写授权信息。"},
    {&kAuthFailed, "AUTH_FAILED",
     "授权失败，请检查客户端授权码或应用专用密码，以及邮箱的 IMAP 访问权限。"},
    {&kConnectionFailed, "CONNECTION_FAILED", "无法连接邮箱，请检查网络和邮箱 IMAP 服务设置。"},
    {&kCredentialUnavailable, "CREDENTIAL_UNAVAILABLE",
     "无法读取或保存系统凭据，请重新授权或检查系统凭据服务。"},
    {&kOperationBusy, "BUSY", "已有操作正在进行，请稍后再试。"},
    {&kMessageTooLarge, "MESSAGE_TOO_LARGE", "邮件超过当前处理上限，已保留此前保存的内容。"},
}};

struct StageText {
  std::string_view stage;
  std::string_view text;
};

const std::array<StageText, 11> kStages{{
    {"TOKEN_FORMAT", "微软授权数据格式不完整，请重新登录。"},
    {"ENCRYPT", "系统无法加密微软授权。"},
    {"DECRYPT", "系统无法解密已保存的微软授权，请使用原系统用户或重新登录。"},
    {"DIRECTORY", "无法创建微软授权存储目录。"},
    {"CREATE", "无法创建微软授权临时文件。"},
    {"WRITE", "无法写入加密后的微软授权。"},
    {"SYNC", "无法将微软授权文件同步到磁盘。"},
    {"CLOSE", "无法完成微软授权文件写入。"},
    {"REPLACE", "无法将微软授权文件保存为最终文件。"},
    {"READ", "无法读取微软授权文件。"},
    {"DELETE", "无法删除本地微软授权文件。"},
}};

Failure Make(std::string_view code, std::string_view message) {
  return Failure{std::string(code), std::string(message)};
}

}  // namespace

Failure CustomFailure::Describe() const {
  // Stays in use for a code without a branch below; the code itself is still reported unchanged.
  std::string_view message = "自定义邮箱连接失败，请检查服务器、端口、加密方式和登录信息。";
  if (code_ == "CUSTOM_SMTP_FAILED") {
    message = "SMTP 连接或认证失败，请检查发件服务器及登录信息；测试没有发送邮件。";
  } else if (code_ == "POP3_UIDL_REQUIRED") {
    message = "POP3 服务器未提供有效 UIDL，无法安全去重；请启用 UIDL 或使用 IMAP。";
  } else if (code_ == "CUSTOM_SERVER_CHANGED") {
    message = "重新连接时请使用原收件服务器、协议和用户名，避免与已有邮件混用。";
  } else if (code_ == "CUSTOM_INCOMING_FAILED") {
    message = "收件服务器连接或认证失败，请检查主机、端口、加密方式和收件密码。";
  }
  return Make(code_, message);
}

std::optional<Failure> credentialFailureOf(const Error& err) {
  if (err.Is(kMicrosoftRefreshTokenMissing)) {
    return Make(
        "MICROSOFT_REFRESH_TOKEN_MISSING",
        "微软未返回保持登录所需的刷新令牌。请重新登录并允许保持邮箱连接（offline_access）。");
  }
  const auto* credential = err.As<CredentialFailure>();
  if (credential == nullptr) return std::nullopt;
  // With stage WRITE and system code 28 the result has the code CREDENTIAL_WRITE, and its message
  // is the stage's text followed by the number 28 and "[WRITE]". With system code 0 the number is
  // left out.
  for (const auto& [stage, text] : kStages) {
    if (stage != credential->Stage) continue;
    std::string message(text);
    if (credential->SystemCode != 0) {
      message += " 系统错误码：" + std::to_string(credential->SystemCode) + "。";
    }
    message += " [" + credential->Stage + "]";
    return Failure{"CREDENTIAL_" + credential->Stage, std::move(message)};
  }
  // Reached when the payload's stage has no row in kStages.
  return Make("CREDENTIAL_UNAVAILABLE", "微软授权存储不可用，请重新登录。");
}

std::optional<Failure> FailureOf(const Error& err) {
  if (!err) return std::nullopt;
  if (const auto* described = err.As<PublicFailure>()) return described->Describe();
  // Must come before the table: a CredentialFailure also answers to kCredentialUnavailable, so the
  // general row would match and the stage would be lost.
  if (auto credential = credentialFailureOf(err)) return credential;
  // Tested ahead of the table, so an error that joins Canceled with kConnectionFailed is reported
  // as CANCELED.
  if (err.Is(Canceled)) return Make("CANCELED", "操作已取消，已保存的邮件仍保留在本地。");
  if (err.Is(DeadlineExceeded)) return Make("TIMEOUT", "连接超时，请检查网络后重试。");
  for (const auto& row : kTable) {
    if (err.Is(*row.code)) return Make(row.publicCode, row.message);
  }
  return Make("STORAGE_ERROR", "本地账户或邮件数据暂时不可用，请重试。");
}

Error CredentialError(const Error& err) {
  if (!err) return {};
  const bool keep = err.As<CredentialFailure>() != nullptr ||
                    err.Is(kMicrosoftRefreshTokenMissing) || err.Is(kMicrosoftReauthorize) ||
                    err.Is(kMicrosoftSendAuthRequired) || err.Is(kConnectionFailed) ||
                    err.Is(Canceled) || err.Is(DeadlineExceeded);
  // A kept error passes with its whole chain, stage and system code included; any other is reduced
  // to the bare code and its cause is dropped.
  return keep ? err : Error(kCredentialUnavailable);
}

}  // namespace quorvel::accounts
