/*
 * Maps iCloud codes to the message shown to the user and wraps a code in the typed error that the
 * service returns.
 */
#include "modules/icloud/errors.h"

#include <array>
#include <utility>

namespace quorvel::icloud {

namespace {

// Matched by text, so each key must equal the text of its code in errors.h; a code without an
// entry, such as kNoStoredSession, gets kOtherMessage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMessages{{
    {"ICLOUD_BUSY", "已有 iCloud 操作正在进行，请稍后重试。"},
    {"ICLOUD_NETWORK", "本机无法连接 iCloud，请检查网络后重试。"},
    {"ICLOUD_RESPONSE", "iCloud 返回了不支持的响应，或网页接口已变化。"},
    {"ICLOUD_SESSION_EXPIRED",
     "iCloud 网页会话已失效，或账号没有隐藏邮件地址权限，请更新本地会话。"},
    {"ICLOUD_SESSION_INVALID",
     "请检查 Apple 账户、地区及 Cookie 格式；Cookie 支持请求头或 JSON 对象。"},
    {"ICLOUD_ACTION_UNCERTAIN", "操作结果暂未确认，请先刷新隐藏地址列表，再决定是否重试。"},
    {"ICLOUD_SESSION_REQUIRED",
     "请先在本机配置 iCloud 网页会话，或重新导入包含会话的 iCloud 账号。"},
    {"ICLOUD_IDENTITY_MISMATCH", "iCloud 会话所属 Apple 账户与填写的账户不一致，请核对。"},
}};

constexpr std::string_view kOtherMessage = "无法完成 iCloud 隐藏地址操作，请稍后重试。";

}  // namespace

std::string MessageOf(std::string_view code) {
  for (const auto& [known, message] : kMessages) {
    if (known == code) return std::string(message);
  }
  return std::string(kOtherMessage);
}

accounts::Failure ICloudFailure::Describe() const {
  return {std::string(code_->text), MessageOf(code_->text)};
}

// The payload keeps the address of the code, so pass a constant with static storage, never a
// temporary.
Error Failure(const Code& code) {
  return Error::Typed<ICloudFailure>(code);
}

}  // namespace quorvel::icloud
