// One POP3 session per maildrop at a time. A POP3 server locks the maildrop
// for the length of a session (RFC 1939 §8) and answers a second login with
// "-ERR [IN-USE]", so a sync run, a content download and an attachment of
// the same account wait for each other here instead of failing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"

namespace quorvel::pop3 {

class MaildropLocks {
 public:
  class Held;

  // Waits for the maildrop named by `key`; the caller's error when its
  // context ends first.
  Result<std::unique_ptr<Held>> Acquire(const Context& ctx, const std::string& key);

 private:
  struct Entry {
    Semaphore gate{1};
    int users = 0;
  };
  void Drop(const std::string& key);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  friend class Held;
};

class MaildropLocks::Held {
 public:
  Held(MaildropLocks& owner, std::string key, std::shared_ptr<Entry> entry)
      : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  MaildropLocks& owner_;
  std::string key_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace quorvel::pop3
