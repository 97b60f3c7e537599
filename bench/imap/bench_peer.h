// What the IMAP benchmarks share: one Dovecot for the whole run whose users'
// inboxes are filled on first use, secrets kept in memory, and a fresh store
// with a connected custom account whose cursor sits after UID 1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/service.h"
#include "support/dovecot_peer.h"
#include "support/process.h"

namespace quorvel::bench {

// Secrets in memory: the benchmarks measure receiving, not the keyring.
class MemoryVault final : public accounts::Vault, public accounts::CustomSecretVault {
 public:
  Result<std::string> Get(const Context&, std::string_view ref) override;
  Error Put(const Context&, std::string_view ref, std::string_view secret) override;
  Error PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) override;
  Error Delete(const Context&, std::string_view ref) override;

 private:
  std::map<std::string, std::string> secrets_;
};

// A plain-text message of about 2 KB, numbered `n`.
std::string BenchMessage(int n);

class BenchPeer {
 public:
  static BenchPeer& Get();
  testsupport::DovecotPeer& dovecot() { return *dovecot_; }
  // Fills the user's INBOX with `count` messages the first time it is asked
  // for and lets Dovecot number them; the inbox's UIDVALIDITY.
  std::uint32_t Filled(const std::string& user, int count);

 private:
  BenchPeer();
  std::unique_ptr<testsupport::DovecotPeer> dovecot_;
  std::map<std::string, std::uint32_t> validity_;
};

// A fresh store in `dir` with the user connected as a custom IMAP account,
// its position stored after UID 1 of `validity`.
struct BenchAccount {
  std::shared_ptr<sqlite::Store> store;
  std::shared_ptr<accounts::Service> service;
  std::string id;
  Error err;
};
BenchAccount ConnectAfterFirst(BenchPeer& peer, const std::string& user, std::uint32_t validity,
                               const testsupport::TempDir& dir);

}  // namespace quorvel::bench
