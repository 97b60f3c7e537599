// The per-account read-state locks: one holder per account at a time (a
// user's flag change, a read-state pass, a relay receive, a disconnect), and
// at most a fixed number of accounts doing such work at once. An account's
// gate is always taken before a worker slot and released after it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sync.h"

namespace quorvel::accounts {

class ReadLocks;

// Holds an account's gate and a worker slot until released or destroyed.
class ReadStateLease {
 public:
  ReadStateLease() = default;
  ReadStateLease(ReadStateLease&& other) noexcept;
  ReadStateLease& operator=(ReadStateLease&& other) noexcept;
  ReadStateLease(const ReadStateLease&) = delete;
  ReadStateLease& operator=(const ReadStateLease&) = delete;
  ~ReadStateLease() { Release(); }

  void Release();

 private:
  friend class ReadLocks;
  ReadStateLease(ReadLocks* locks, std::string accountID)
      : locks_(locks), accountID_(std::move(accountID)) {}

  ReadLocks* locks_ = nullptr;
  std::string accountID_;
};

class ReadLocks {
 public:
  explicit ReadLocks(std::size_t workers) : workers_(workers) {}
  ReadLocks(const ReadLocks&) = delete;
  ReadLocks& operator=(const ReadLocks&) = delete;

  // Waits for the account's gate, then for a worker slot; the context's error
  // when it ends first (the table stays consistent).
  Result<ReadStateLease> Lock(const Context& ctx, std::string_view accountID);

  // Accounts with a holder or waiter.
  std::size_t Entries() const;

 private:
  friend class ReadStateLease;
  struct Entry {
    Semaphore gate{1};
    std::size_t users = 0;
  };

  std::shared_ptr<Entry> Acquire(const std::string& accountID);
  void Drop(const std::string& accountID);
  void Unlock(const std::string& accountID);

  // Guards the table only: held for a lookup or a count change, never while
  // waiting and never shared with the account service's own serialisation, so
  // a connect stalled in the vault cannot hold up a read-state change.
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> locks_;
  Semaphore workers_;
};

}  // namespace quorvel::accounts
