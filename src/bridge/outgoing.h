// The Outgoing bound object: loading, saving, replying to and sending drafts,
// each call behind the ready gate under a 60 s deadline, every result the
// draft the service returned (also beside an error) with the outgoing failure
// record; and the composer flag that the close and restart handlers read.
// Sends run as tasks of the application's group, so shutdown waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "core/sync.h"
#include "modules/accounts/failure.h"
#include "modules/mail/records.h"
#include "modules/outgoing/records.h"
#include "modules/outgoing/service.h"

namespace quorvel::bridge {

struct DraftResult {
  outgoing::Draft Data;
  std::optional<accounts::Failure> Error;
};

std::string ToJSONText(const DraftResult& result);

class Outgoing {
 public:
  static constexpr auto kCallLimit = std::chrono::seconds(60);

  // `tasks` is the application's group (its context the application's
  // token) and `editorOpen` its composer flag; both outlive this object.
  Outgoing(TaskGroup& tasks, std::atomic<bool>& editorOpen);

  // End of start-up: a null service leaves every call ACCOUNT_DISCONNECTED.
  void Ready(std::shared_ptr<outgoing::Service> service);

  DraftResult Load(const mail::MessageKey& key) const;
  DraftResult Save(const outgoing::Draft& draft) const;
  DraftResult Reply(const mail::MessageKey& key) const;
  // Runs the send in the task group and waits for its outcome; CANCELED
  // once shutdown has begun.
  DraftResult Send(const outgoing::SendRequest& request) const;
  // Stores the flag; while it is set, closing the window asks the page to
  // finish the draft first, and a restart is refused.
  void EditorOpen(bool open) { editorOpen_.store(open); }

  // Registers the methods above as "Outgoing.<Method>"; the table keeps a
  // reference to this object, which must outlive it.
  void Register(DispatchTable& table);

 private:
  TaskGroup& tasks_;
  Binding<outgoing::Service> service_;
  std::atomic<bool>& editorOpen_;
};

}  // namespace quorvel::bridge
