/*
 * Turns an error into the code and text shown to the user: the first matching table row wins, then
 * come two general cases and a catch-all.
 */
#include "bridge/assistant_failure.h"

#include <array>

#include "core/codes.h"
#include "modules/assistant/errors.h"

namespace quorvel::bridge {
namespace {

// Points at the code constant, so the failure's code is taken from there and not spelled a second
// time.
struct Row {
  const Code* code;
  const char* message;
};

// Plain http is refused only off this machine, and keys run to 512 bytes:
// the first text says so.
const std::array<Row, 11> kRows = {{
    {&assistant::kInvalid,
     "请检查服务厂商、Base URL（本机以外须为 HTTPS）、模型 ID 和 API Key；密钥应为 8～512 "
     "个可打印字符。"},
    {&assistant::kNotConfigured,
     "请在设置中选择 AI 服务、填写对应 API Key 和模型 ID，并开启至少一项助手能力。"},
    {&assistant::kCredential, "无法读取或更新 Windows 中的 AI 密钥，请在设置中重新保存。"},
    {&assistant::kAuth, "AI 服务授权失败，请检查所选厂商与 API Key。"},
    {&assistant::kBalance, "AI 服务账户余额不足，请检查对应平台余额。"},
    {&assistant::kRateLimit, "AI 服务请求过于频繁，请稍后重试。"},
    {&assistant::kModel, "AI 服务未接受当前模型或请求，请核对模型 ID 与可用权限。"},
    {&assistant::kNetwork, "无法连接所选 AI 服务，请检查网络后重试。"},
    {&assistant::kResponse, "模型未返回完整有效的分析，请重试或检查模型兼容性。"},
    {&assistant::kNoText, "当前邮件没有可分析的文字正文，请先完成邮件同步。"},
    {&assistant::kBusy, "已有 AI 请求正在处理，请完成或取消后再试。"},
}};

}  // namespace

std::optional<accounts::Failure> AssistantFailureOf(const Error& err) {
  // Lets callers pass an outcome on without testing it first, as ClearKey does.
  if (!err) return std::nullopt;
  // The rows come first, so an error that carries both an assistant code and DeadlineExceeded is
  // reported by that code, not as AI_TIMEOUT.
  for (const Row& row : kRows) {
    if (err.Is(*row.code)) return accounts::Failure{std::string(row.code->text), row.message};
  }
  if (err.Is(Canceled)) return accounts::Failure{"CANCELED", "AI 请求已取消。"};
  if (err.Is(DeadlineExceeded)) return accounts::Failure{"AI_TIMEOUT", "AI 请求超时，请稍后重试。"};
  return accounts::Failure{"AI_STORAGE", "无法读取或保存本地 AI 数据，请重启后重试。"};
}

}  // namespace quorvel::bridge
