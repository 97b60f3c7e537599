/*
 * Chooses the code and text the page shows for a mailbox error, with storage failure as the answer
 * for unrecognised ones.
 */
#include "bridge/mailbox_failure.h"

#include "core/codes.h"

namespace quorvel::bridge {

std::optional<Failure> MailboxFailureOf(const Error& err) {
  if (!err) return std::nullopt;
  if (err.Is(kReadStateSyncFailed)) {
    return Failure{"READ_STATE_SYNC_FAILED",
                   "已读状态未能确认同步，请检查网络或账户授权，点击同步后重试。"};
  }
  if (err.Is(kInvalidArgument)) return Failure{"INVALID_ARGUMENT", "邮件操作参数无效。"};
  if (err.Is(kNotFound)) return Failure{"NOT_FOUND", "找不到此账户中的邮件。"};
  // No listed code matched. A disk error, say, ends here as STORAGE_ERROR, while a bare expired
  // deadline passes on to CANCELED.
  if (!err.Is(Canceled) && !err.Is(DeadlineExceeded)) {
    return Failure{"STORAGE_ERROR", "本地邮件数据暂时不可用，请重试。"};
  }
  return Failure{"CANCELED", "邮件操作已取消或超时，请重试。"};
}

Failure ImageUnavailableFailure() {
  return Failure{"IMAGE_UNAVAILABLE", "图片暂时无法加载，请检查网络后重试。"};
}

}  // namespace quorvel::bridge
