#include "modules/accounts/receive.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "core/unexpected.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/validation.h"

namespace quorvel::accounts {
namespace {

constexpr std::size_t kMaxInboxID = 80;
// How long the messages downloaded before a cancelled run's end may take to
// be stored.
constexpr auto kFinalCommitTime = std::chrono::seconds(10);

bool ParseDecimal(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string InboxID(std::uint32_t validity, std::uint32_t uid) {
  return "inbox-" + std::to_string(validity) + "-" + std::to_string(uid);
}

Result<InboxPosition> ParseInboxID(std::string_view id) {
  if (id.size() > kMaxInboxID || !id.starts_with("inbox-")) return kAccountInvalid;
  std::string_view rest = id.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return kAccountInvalid;
  InboxPosition position;
  if (!ParseDecimal(rest.substr(0, dash), position.Validity) ||
      !ParseDecimal(rest.substr(dash + 1), position.UID) || position.UID == 0) {
    return kAccountInvalid;
  }
  // The canonical form only: no leading zeros, no sign, no further hyphen.
  if (InboxID(position.Validity, position.UID) != id) return kAccountInvalid;
  return position;
}

// The relay service stores the page, its cursor and the finish mark itself.
ReceiveOutcome Receiving::receiveRemote(const Context& ctx, const Record& record,
                                        const OnIncoming& onIncoming) {
  ReceiveOutcome outcome;
  auto remote = service_.attachedRemoteMail();
  if (remote == nullptr) {
    outcome.Err = kAccountDisconnected;
    return outcome;
  }
  auto lease = service_.lockReadState(ctx, record.Account.ID);
  if (!lease) {
    outcome.Err = lease.error();
    return outcome;
  }
  return remote->ReceiveRemote(ctx, record, [&onIncoming](const Incoming& incoming) {
    if (onIncoming) onIncoming(incoming);
  });
}

ReceiveOutcome Receiving::Receive(const Context& ctx, std::string_view accountID,
                                  const OnIncoming& onIncoming) {
  ReceiveOutcome outcome;
  if (!ValidID(accountID)) {
    outcome.Err = kAccountInvalid;
    return outcome;
  }
  auto record = service_.repository().AccountRecord(ctx, accountID);
  if (!record) {
    outcome.Err = record.error();
    return outcome;
  }
  if (record->Account.Status != kStatusConnected) {
    outcome.Err = kAccountDisconnected;
    return outcome;
  }
  if (record->Account.Provider == kQuorvel) return receiveRemote(ctx, *record, onIncoming);
  auto* store = dynamic_cast<SyncRepository*>(&service_.repository());
  auto* receiver = dynamic_cast<MailReceiver*>(&service_.receiver());
  if (store == nullptr || receiver == nullptr) {
    outcome.Err = kAccountDisconnected;
    return outcome;
  }
  auto input = service_.credentials(ctx, *record);
  if (!input) {
    outcome.Err = input.error();
    return outcome;
  }
  auto cursor = store->SyncCursor(ctx, accountID);
  if (!cursor) {
    outcome.Err = cursor.error();
    return outcome;
  }
  const std::string account(accountID);
  // Messages wait in memory until the receiver commits them, between its
  // reads from the server: one transaction per group, the store's connection
  // never held across the network. A store that throws ends the run through
  // the receiver like any error, so the receiver closes its connection and
  // the result is kept.
  std::vector<Incoming> pending;
  auto save = [&](const Context& within) -> Error {
    return Guard([&]() -> Error {
      if (pending.empty()) return {};
      if (Error err = store->SaveIncomingBatch(within, account, pending)) return err;
      if (onIncoming) {
        for (const auto& incoming : pending) onIncoming(incoming);
      }
      pending.clear();
      return {};
    });
  };
  // The read-state pass runs on the receive's connection when the receiver
  // offers it, after the run's last commit, saving a second login.
  bool passed = false;
  auto afterRun = [&](const MailReceiver::PassOnRun& runPass) -> Error {
    passed = true;
    return readStatePass(ctx, accountID, &runPass);
  };
  outcome = receiver->Receive(
      ctx, input->profile, input->secret, *cursor,
      [&](Incoming& incoming) -> Error {
        incoming.Message.AccountID = account;
        pending.push_back(std::move(incoming));
        return {};
      },
      [&]() -> Error {
        Error err = save(ctx);
        // A refused group is not stored and the cursor stays before it; one
        // cut short by the run's end is stored below.
        if (err && !ctx.Done()) pending.clear();
        return err;
      },
      afterRun);
  // A cancelled or failed run keeps what was downloaded before its end.
  if (!pending.empty()) {
    Error err;
    if (ctx.Done()) {
      auto [bounded, cancel] = WithTimeout(Detached(ctx), kFinalCommitTime);
      err = save(bounded);
      cancel();
    } else {
      err = save(ctx);
    }
    if (err && !outcome.Err) outcome.Err = err;
  }
  if (outcome.Err) return outcome;
  if (!passed) {
    if (Error err = syncReadStates(ctx, accountID)) {
      outcome.Err = err;
      return outcome;
    }
  }
  outcome.Err = store->FinishSync(ctx, accountID);
  return outcome;
}

}  // namespace quorvel::accounts
