// The IMAP receiver: reads an account's INBOX over one connection per call
// (log in, optional ID, EXAMINE or SELECT, work, close without LOGOUT). It
// tests accounts, receives new mail in runs of at most 50, downloads one
// message (or only its reply headers) again, copies the server's seen flags
// and changes one of them. It also lists a message's attachments and fetches
// one of them (attachment_fetch.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/mime/parse.h"
#include "adapters/net/connection.h"
#include "adapters/providers/imap/client.h"
#include "modules/accounts/content.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/receiving.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::imap {

inline constexpr int kMessagesPerRun = 50;
inline constexpr std::uint64_t kMaxBody = 8388608;  // 8 MiB
inline constexpr std::size_t kMaxReadStateBatch = 100;
inline constexpr std::size_t kMaxFlags = 1000;

inline constexpr char kOversizeBody[] = "这封邮件超过 8 MB，本次只保存基本信息，正文尚未下载。";
inline constexpr char kUnreadableBody[] = "这封邮件的内容格式暂不支持，本次只保存基本信息。";

using Dial =
    std::function<Result<std::unique_ptr<net::Connection>>(const Context&, std::string_view host)>;
using CustomDial = std::function<Result<std::unique_ptr<net::Connection>>(
    const Context&, const accounts::ServerEndpoint&)>;
// Turns a downloaded source into the message's content fields (mime::parseMIME).
using ParseContent = std::function<Result<mime::ParsedContent>(std::string_view raw)>;

// Port 993, TLS from the first byte, verified for `host`, 15 s to connect.
Result<std::unique_ptr<net::Connection>> dialTLS(const Context& ctx, std::string_view host);
// The endpoint's host and port: plain TCP for "starttls", else implicit TLS.
Result<std::unique_ptr<net::Connection>> dialCustom(const Context& ctx,
                                                    const accounts::ServerEndpoint& endpoint);

// The host tried after a failed first attempt, or empty for providers that
// have only one.
std::string_view SecondHost(std::string_view provider);

class Receiver final : public accounts::Receiver,
                       public accounts::MailReceiver,
                       public accounts::ContentReceiver,
                       public accounts::ReplyHeaderReceiver,
                       public accounts::ReadStateReceiver,
                       public attachments::Receiver {
 public:
  explicit Receiver(Dial dial = dialTLS, CustomDial customDial = dialCustom,
                    ParseContent parse = mime::parseMIME)
      : dial_(std::move(dial)), customDial_(std::move(customDial)), parse_(std::move(parse)) {}

  Error Check(const Context& ctx, const accounts::Profile& profile,
              std::string_view secret) override;
  accounts::ReceiveOutcome Receive(const Context& ctx, const accounts::Profile& profile,
                                   std::string_view secret, const accounts::Cursor& cursor,
                                   const Deliver& deliver, const Commit& commit,
                                   const AfterRun& afterRun) override;
  Result<mail::Message> FetchContent(const Context& ctx, const accounts::Profile& profile,
                                     std::string_view secret, std::uint32_t uidValidity,
                                     std::uint32_t uid) override;
  Result<mail::ReplyHeaders> FetchReplyHeaders(const Context& ctx, const accounts::Profile& profile,
                                               std::string_view secret, std::uint32_t uidValidity,
                                               std::uint32_t uid) override;
  Error SetUnread(const Context& ctx, const accounts::Profile& profile, std::string_view secret,
                  std::uint32_t uidValidity, std::uint32_t uid, bool unread) override;
  Error SyncReadStates(const Context& ctx, const accounts::Profile& profile,
                       std::string_view secret, const Pass& pass) override;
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
  // A session on INBOX, read-only, whose UIDVALIDITY is `uidValidity`
  // (NOT_FOUND otherwise).
  // The same for the attachment commands, whose refusal is
  // ATTACHMENT_UNAVAILABLE (the stored position is no longer valid).
  Result<std::unique_ptr<Session>> fileConnection(const Context& ctx,
                                                  const accounts::Profile& profile,
                                                  std::string_view secret,
                                                  std::uint32_t uidValidity);
  Result<std::unique_ptr<Session>> examineAt(const Context& ctx, const accounts::Profile& profile,
                                             std::string_view secret, std::uint32_t uidValidity);
  // The run's messages from one command of heads and as few of bodies as
  // the buffer allows, committed after each.
  static Error receiveBatched(const Context& ctx, Session& s, std::uint32_t validity,
                              const std::vector<std::uint32_t>& uids,
                              const std::vector<FetchResult>& heads, const Deliver& deliver,
                              const Commit& commit);
  // One message per command and commit, to find a message that breaks a bound.
  static Error receiveOneByOne(const Context& ctx, Session& s, std::uint32_t validity,
                               const std::vector<std::uint32_t>& uids, const Deliver& deliver,
                               const Commit& commit);
  Result<std::unique_ptr<net::Connection>> dialProvider(const Context& ctx,
                                                        const accounts::Profile& profile);

  Dial dial_;
  CustomDial customDial_;
  ParseContent parse_;
};

}  // namespace quorvel::imap
