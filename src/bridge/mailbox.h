// The Mailbox bound object: the message list, counts, message view, flag
// changes and remote images, each call under its own deadline behind the ready
// gate, every result an envelope with the mailbox's own failure record.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/failure.h"
#include "bridge/ready.h"
#include "modules/mail/records.h"
#include "modules/mail/repository.h"
#include "modules/mail/service.h"

namespace quorvel::bridge {

struct MailboxDeadlines {
  Context::Clock::duration Accounts = std::chrono::seconds(10);
  Context::Clock::duration List = std::chrono::seconds(10);
  Context::Clock::duration Counts = std::chrono::seconds(10);
  Context::Clock::duration Get = std::chrono::seconds(10);
  Context::Clock::duration Update = std::chrono::seconds(30);
  Context::Clock::duration LoadImage = std::chrono::seconds(20);
};

// `Data` is null (nullopt) on failure; `Mode` is filled only once the call
// reached the service.
struct AccountsResult {
  std::optional<std::vector<mail::Account>> Data;
  std::optional<bridge::Failure> Error;
  std::string Mode;
};

// The zero record on failure.
struct PageResult {
  mail::Page Data;
  std::optional<bridge::Failure> Error;
};

struct CountsResult {
  mail::Counts Data;
  std::optional<bridge::Failure> Error;
};

struct MessageResult {
  mail::Message Data;
  std::optional<bridge::Failure> Error;
};

// A data URL, empty on failure.
struct ImageResult {
  std::string Data;
  std::optional<bridge::Failure> Error;
};

class Mailbox {
 public:
  // `mode` is "local-preview" in preview mode, "local-mail" otherwise.
  Mailbox(Context app, std::string mode, MailboxDeadlines deadlines = {});

  // End of start-up: the service (null when the store could not be opened)
  // and the image loader (null when none was built); opens the gate.
  void Ready(std::shared_ptr<mail::Service> service, std::shared_ptr<mail::ImageLoader> images);

  AccountsResult Accounts() const;
  PageResult List(const mail::ListRequest& request) const;
  CountsResult Counts(const mail::ListRequest& request) const;
  MessageResult Get(const mail::MessageKey& key) const;
  MessageResult Update(const mail::UpdateRequest& request) const;
  ImageResult LoadImage(const mail::ImageRequest& request) const;

  // Registers the methods above as "Mailbox.<Method>"; the table keeps a
  // reference to this object, which must outlive it.
  void Register(DispatchTable& table) const;

 private:
  std::string mode_;
  MailboxDeadlines deadlines_;
  Binding<mail::Service> service_;
  // Written by Ready before the gate opens, read only after passing it.
  std::shared_ptr<mail::ImageLoader> images_;
  Once ready_;
};

Json ToJson(const AccountsResult& result);
Json ToJson(const PageResult& result);
Json ToJson(const CountsResult& result);
Json ToJson(const MessageResult& result);
Json ToJson(const ImageResult& result);

}  // namespace quorvel::bridge
