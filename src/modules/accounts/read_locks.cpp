/*
 * Hands out leases that hold an account's gate and one worker slot, and keeps a table entry for as
 * long as someone holds or awaits that gate.
 */
#include "modules/accounts/read_locks.h"

namespace quorvel::accounts {

ReadStateLease::ReadStateLease(ReadStateLease&& other) noexcept
    : locks_(other.locks_), accountID_(std::move(other.accountID_)) {
  // Leaves the source empty, so its destructor does not unlock a second time.
  other.locks_ = nullptr;
}

ReadStateLease& ReadStateLease::operator=(ReadStateLease&& other) noexcept {
  if (this != &other) {
    Release();
    locks_ = other.locks_;
    accountID_ = std::move(other.accountID_);
    other.locks_ = nullptr;
  }
  return *this;
}

void ReadStateLease::Release() {
  if (locks_ == nullptr) return;
  locks_->Unlock(accountID_);
  locks_ = nullptr;
}

std::shared_ptr<ReadLocks::Entry> ReadLocks::Acquire(const std::string& accountID) {
  std::lock_guard lock(mu_);
  auto& entry = locks_[accountID];
  if (!entry) entry = std::make_shared<Entry>();
  // Counted before waiting, so the entry cannot be erased under a waiter.
  ++entry->users;
  return entry;
}

void ReadLocks::Drop(const std::string& accountID) {
  std::lock_guard lock(mu_);
  auto it = locks_.find(accountID);
  if (it != locks_.end() && --it->second->users == 0) locks_.erase(it);
}

Result<ReadStateLease> ReadLocks::Lock(const Context& ctx, std::string_view accountID) {
  std::string id(accountID);
  std::shared_ptr<Entry> entry = Acquire(id);
  if (Error err = entry->gate.Acquire(ctx)) {
    Drop(id);
    return err;
  }
  if (Error err = workers_.Acquire(ctx)) {
    // Undoes both earlier steps; otherwise the account would stay locked with no lease to free it.
    entry->gate.Release();
    Drop(id);
    return err;
  }
  return ReadStateLease(this, std::move(id));
}

void ReadLocks::Unlock(const std::string& accountID) {
  workers_.Release();
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = locks_.find(accountID);
    if (it != locks_.end()) entry = it->second;
  }
  if (entry) entry->gate.Release();
  // Dropped last: erasing the entry while its gate is held would let a newcomer create a second
  // gate for the same account.
  Drop(accountID);
}

std::size_t ReadLocks::Entries() const {
  std::lock_guard lock(mu_);
  return locks_.size();
}

}  // namespace quorvel::accounts
