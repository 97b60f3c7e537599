/*
 * Turns the HTTP status an instance answered into a public code and a message for the user; a
 * status without its own case, such as 400 or 500, becomes QUORVEL_FAILED.
 */
#include "modules/relay/failure.h"

namespace quorvel::relay {

accounts::Failure Failure::Describe() const {
  switch (status_) {
    case 401:
      return {"QUORVEL_AUTH", "Quorvel 登录或授权已失效，请检查密码、验证码或重新连接实例。"};
    case 403:
      return {"QUORVEL_PERMISSION", "Quorvel 拒绝了此操作，请检查账号权限或二次验证。"};
    case 404:
      return {"QUORVEL_NOT_FOUND",
              "Quorvel 接口或数据不存在；导入前请部署支持桌面接入的服务端版本。"};
    case 409:
      return {"QUORVEL_CONFLICT", "远端状态已变化或正在处理，请刷新后重试。"};
    case 429:
      return {"QUORVEL_RATE_LIMIT", "Quorvel 请求过于频繁，请稍后再试。"};
    default:
      return {"QUORVEL_FAILED",
              "Quorvel 无法完成请求，请检查实例配置；iCloud 隐藏地址还需要有效的网页会话。"};
  }
}

}  // namespace quorvel::relay
