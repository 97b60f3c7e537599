// What receiving mail needs beyond the account statements: the inbox position
// (Cursor), one received message (Incoming), a run's outcome (ReceiveResult),
// the server's unread flag of one message (ReadState), and the optional
// capabilities of the receiver and the store, asked for with dynamic_cast.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/mail/records.h"

namespace quorvel::accounts {

struct Cursor {
  std::uint32_t UIDValidity = 0;
  std::uint32_t LastUID = 0;

  bool operator==(const Cursor&) const = default;
};

struct Incoming {
  mail::Message Message;
  std::uint32_t UIDValidity = 0;
  std::uint32_t UID = 0;
  // Only the basic information could be kept (oversized or unreadable body).
  bool Skipped = false;
};

// Kept also when a run ends with an error.
struct ReceiveResult {
  int Total = 0;
  bool HasMore = false;

  bool operator==(const ReceiveResult&) const = default;
};

// A result together with the error that ended the run, if any.
struct ReceiveOutcome {
  ReceiveResult Result;
  Error Err;
};

struct ReadState {
  std::uint32_t UID = 0;
  bool Unread = false;

  bool operator==(const ReadState&) const = default;
};

// A receiver whose server keeps a seen flag per message.
class ReadStateReceiver {
 public:
  virtual ~ReadStateReceiver() = default;
  using LocalUIDs = std::function<Result<std::vector<std::uint32_t>>(std::uint32_t validity)>;
  using SaveStates =
      std::function<Error(std::uint32_t validity, const std::vector<ReadState>& states)>;
  // The server's modification sequence (RFC 7162) up to which the stored
  // flags of the validity are known to be the server's; 0 when none is.
  using KnownModSeq = std::function<Result<std::uint64_t>(std::uint32_t validity)>;
  // Records such a sequence after a complete pass; 0 forgets it.
  using SaveModSeq = std::function<Error(std::uint32_t validity, std::uint64_t modseq)>;
  // What a pass reads from and writes to the store. Without the two
  // sequence functions every pass walks all stored UIDs.
  struct Pass {
    LocalUIDs localUIDs;
    SaveStates saveStates;
    KnownModSeq knownModSeq;
    SaveModSeq saveModSeq;
  };
  virtual Error SetUnread(const Context& ctx, const Profile& profile, std::string_view secret,
                          std::uint32_t uidValidity, std::uint32_t uid, bool unread) = 0;
  // Copies the server's seen flags into the store: of the messages changed
  // since the known sequence when the server offers CONDSTORE and the store
  // knows one, else of every stored UID, page by page.
  virtual Error SyncReadStates(const Context& ctx, const Profile& profile, std::string_view secret,
                               const Pass& pass) = 0;
};

// A receiver that downloads new mail (the Receiver's receive capability).
class MailReceiver {
 public:
  virtual ~MailReceiver() = default;
  // Hands over one message; the caller keeps it until the next commit.
  using Deliver = std::function<Error(Incoming& incoming)>;
  // Stores every message delivered since the last commit, with the cursor
  // after them, in one transaction.
  using Commit = std::function<Error()>;
  // Runs a read-state pass (ReadStateReceiver::SyncReadStates) over the
  // run's own connection.
  using PassOnRun = std::function<Error(const ReadStateReceiver::Pass& pass)>;
  // Called once at the end of a run that succeeded, after its last commit
  // and before the connection closes; its error becomes the run's. A
  // receiver that cannot offer its connection does not call it.
  using AfterRun = std::function<Error(const PassOnRun& runPass)>;
  // Calls `deliver` once per pending message in ascending UID order and
  // `commit` after each group of them, before it reads from the server again;
  // an error of either ends the run and is returned as is. What was delivered
  // but not committed when the run ends is the caller's to commit.
  virtual ReceiveOutcome Receive(const Context& ctx, const Profile& profile,
                                 std::string_view secret, const Cursor& cursor,
                                 const Deliver& deliver, const Commit& commit,
                                 const AfterRun& afterRun) = 0;
};

// The store's statements behind a receive run.
class SyncRepository {
 public:
  virtual ~SyncRepository() = default;
  // No stored position gives the zero cursor.
  virtual Result<Cursor> SyncCursor(const Context& ctx, std::string_view accountID) = 0;
  // Stores the message (once per identifier) and moves the cursor, in one transaction.
  virtual Error SaveIncoming(const Context& ctx, std::string_view accountID,
                             const Incoming& incoming) = 0;
  // Stores the messages in order as SaveIncoming would, all in one
  // transaction: all of them or none.
  virtual Error SaveIncomingBatch(const Context& ctx, std::string_view accountID,
                                  const std::vector<Incoming>& batch) = 0;
  virtual Error FinishSync(const Context& ctx, std::string_view accountID) = 0;
};

// The store as read-state repository.
class ReadStateRepository {
 public:
  virtual ~ReadStateRepository() = default;
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  virtual Result<mail::Message> Update(const Context& ctx, const mail::UpdateRequest& request) = 0;
  // Up to 100 stored UIDs of the validity whose identifiers sort after `after`.
  virtual Result<std::vector<std::uint32_t>> ReadStateUIDs(const Context& ctx,
                                                           std::string_view accountID,
                                                           std::uint32_t validity,
                                                           std::string_view after) = 0;
  virtual Error SaveReadStates(const Context& ctx, std::string_view accountID,
                               std::uint32_t validity, const std::vector<ReadState>& states) = 0;
  // The modification sequence up to which the stored flags of the validity
  // are the server's; 0 when none is kept for it.
  virtual Result<std::uint64_t> ReadStateModSeq(const Context& ctx, std::string_view accountID,
                                                std::uint32_t validity) = 0;
  // Keeps `modseq` for the validity (replacing any other validity's); 0
  // forgets it.
  virtual Error SaveReadStateModSeq(const Context& ctx, std::string_view accountID,
                                    std::uint32_t validity, std::uint64_t modseq) = 0;
};

// The relay service's mailbox side, for accounts of provider "quorvel": their
// inbox is read page by page from the instance, their content and read state
// go through it too.
class RemoteMailReceiver {
 public:
  virtual ~RemoteMailReceiver() = default;
  using Deliver = std::function<void(const Incoming& incoming)>;
  // Receives one page: each message is stored, then handed to `deliver`; the
  // paging position and the finish mark are written after the page. The
  // result is kept also when the page ends with an error.
  virtual ReceiveOutcome ReceiveRemote(const Context& ctx, const Record& record,
                                       const Deliver& deliver) = 0;
  // The stored message, its content fetched and stored first when it has none.
  virtual Result<mail::Message> RefreshRemote(const Context& ctx, const Record& record,
                                              const mail::MessageKey& key) = 0;
  // Changes the instance's read flag of the message; the stored row is the
  // caller's to change.
  virtual Error SetRemoteUnread(const Context& ctx, const Record& record,
                                const mail::MessageKey& key, bool unread) = 0;
};

// "inbox-<validity>-<uid>" in canonical decimal form; ACCOUNT_INVALID otherwise.
struct InboxPosition {
  std::uint32_t Validity = 0;
  std::uint32_t UID = 0;
};
Result<InboxPosition> ParseInboxID(std::string_view id);
std::string InboxID(std::uint32_t validity, std::uint32_t uid);

}  // namespace quorvel::accounts
