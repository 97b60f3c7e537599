// The POP3 receiver of custom accounts: one conversation per call (greeting,
// optional STLS, USER/PASS, UIDL, RETR…, QUIT after Check and Receive only),
// at most one per maildrop at a time. New mail is what the UIDL listing holds
// beyond the UIDLs already stored; each is numbered once in pop3_uids and
// stored as "inbox-1-<number>". Messages are never deleted on the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/providers/pop3/maildrop_locks.h"
#include "modules/accounts/content.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/pop_repository.h"
#include "modules/accounts/receiving.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::pop3 {

inline constexpr int kMessagesPerRun = 50;
// One message after line-end conversion.
inline constexpr std::size_t kMaxMessage = 8388608;
// What is read of one RETR before giving up on it: LIST counts CR LF, the
// bound applies after conversion, and no message within the bound takes
// more than twice its size on the wire.
inline constexpr std::size_t kMaxRetrieved = 2 * kMaxMessage + 8;
// The header block kept of an oversize message (TOP n 0).
inline constexpr std::size_t kMaxHeaderBlock = 1048576;
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kConversation{60};

inline constexpr char kOversizeBody[] = "这封邮件超过 8 MB，本次只保存基本信息，正文尚未下载。";
inline constexpr char kUnreadableBody[] = "这封邮件的内容格式暂不支持，本次只保存基本信息。";

using Dial = std::function<Result<std::unique_ptr<net::Connection>>(
    const Context&, const accounts::ServerEndpoint&)>;

// host:port with a 15 s connect bound: plain TCP for "starttls", else TLS
// 1.2 or later from the first byte, verified for the host.
Result<std::unique_ptr<net::Connection>> dialServer(const Context& ctx,
                                                    const accounts::ServerEndpoint& endpoint);

struct Options {
  Dial dial = dialServer;
  // The bound on one whole conversation, from the connect on.
  std::chrono::milliseconds conversation = kConversation;
};

class Receiver final : public accounts::Receiver,
                       public accounts::MailReceiver,
                       public accounts::ContentReceiver,
                       public attachments::Receiver {
 public:
  explicit Receiver(std::shared_ptr<accounts::POPRepository> store, Options options = {})
      : store_(std::move(store)), options_(std::move(options)) {}

  // Logs in and lists (a server without UIDL is refused here), then QUIT.
  Error Check(const Context& ctx, const accounts::Profile& profile,
              std::string_view secret) override;
  // The cursor is not used: the UIDL table decides what is new. POP3 keeps
  // no flags, so there is no pass to run after it.
  accounts::ReceiveOutcome Receive(const Context& ctx, const accounts::Profile& profile,
                                   std::string_view secret, const accounts::Cursor& cursor,
                                   const Deliver& deliver, const Commit& commit,
                                   const AfterRun& afterRun) override;
  // ATTACHMENT_UNAVAILABLE when the server no longer lists the message.
  Result<mail::Message> FetchContent(const Context& ctx, const accounts::Profile& profile,
                                     std::string_view secret, std::uint32_t uidValidity,
                                     std::uint32_t uid) override;
  Result<std::vector<attachments::File>> ListFiles(const Context& ctx,
                                                   const accounts::Profile& profile,
                                                   std::string_view secret,
                                                   std::uint32_t uidValidity,
                                                   std::uint32_t uid) override;
  Result<attachments::Content> FetchFile(const Context& ctx, const accounts::Profile& profile,
                                         std::string_view secret, std::uint32_t uidValidity,
                                         std::uint32_t uid, const attachments::File& file,
                                         const attachments::Progress& progress) override;

 private:
  class Session;
  Result<std::unique_ptr<Session>> connect(const Context& ctx, const accounts::Profile& profile,
                                           std::string_view secret);
  // One stored message downloaded again, by its UIDL.
  Result<std::string> raw(const Context& ctx, const accounts::Profile& profile,
                          std::string_view secret, std::uint32_t uidValidity, std::uint32_t uid);

  std::shared_ptr<accounts::POPRepository> store_;
  Options options_;
  MaildropLocks locks_;
};

}  // namespace quorvel::pop3
