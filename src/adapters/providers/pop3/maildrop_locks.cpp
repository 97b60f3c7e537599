/*
 * Keeps one gate per key, in an entry that lives only while someone holds it or waits for it.
 */
#include "adapters/providers/pop3/maildrop_locks.h"

namespace quorvel::pop3 {

Result<std::unique_ptr<MaildropLocks::Held>> MaildropLocks::Acquire(const Context& ctx,
                                                                    const std::string& key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    ++slot->users;
    entry = slot;
  }
  // Waits without mu_, so other keys stay usable. The user counted above keeps Drop from erasing
  // the entry meanwhile.
  if (Error err = entry->gate.Acquire(ctx)) {
    Drop(key);
    return err;
  }
  return std::make_unique<Held>(*this, key, std::move(entry));
}

void MaildropLocks::Drop(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
}

MaildropLocks::Held::~Held() {
  entry_->gate.Release();
  owner_.Drop(key_);
}

}  // namespace quorvel::pop3
