/*
 * Sets up the mailbox and the account that a receiving benchmark runs against. One Dovecot serves
 * the whole process. A user's inbox is filled there once, and the UIDVALIDITY read back afterwards
 * goes into the account setup, which opens a store, connects the account through the service and
 * saves a starting cursor. Filling therefore comes before connecting, because UIDs mean something
 * only under the validity they were given in. Filling reports failure as a validity of 0,
 * connecting through the err field of its result.
 */
#include "imap/bench_peer.h"

#include "adapters/net/connection.h"
#include "adapters/providers/imap/client.h"
#include "adapters/providers/imap/receiver.h"
#include "core/codes.h"

namespace quorvel::bench {

Result<std::string> MemoryVault::Get(const Context&, std::string_view ref) {
  auto it = secrets_.find(std::string(ref));
  if (it == secrets_.end()) return kCredentialUnavailable;
  return it->second;
}

Error MemoryVault::Put(const Context&, std::string_view ref, std::string_view secret) {
  secrets_[std::string(ref)] = std::string(secret);
  return {};
}

Error MemoryVault::PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) {
  return Put(ctx, ref, secret);
}

Error MemoryVault::Delete(const Context&, std::string_view ref) {
  secrets_.erase(std::string(ref));
  return {};
}

// The text depends on `n` alone, so a rerun measures the same mail. Senders repeat after 37
// messages while subject and Message-ID stay distinct: n = 40 comes from sender3 but is bench40.
std::string BenchMessage(int n) {
  std::string raw = "From: Sender <sender" + std::to_string(n % 37) +
                    "@example.com>\r\nTo: alice@example.org\r\nSubject: Benchmark message " +
                    std::to_string(n) + "\r\nMessage-ID: <bench" + std::to_string(n) +
                    "@example.com>\r\nDate: Wed, 17 Jul 2024 09:30:00 +0200\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int line = 0; line < 25; ++line) {
    raw += "Line " + std::to_string(line) + " of a typical message body with some words.\r\n";
  }
  return raw;
}

BenchPeer& BenchPeer::Get() {
  // Built on the first call, so Dovecot starts only once a benchmark asks for it.
  static BenchPeer peer;
  return peer;
}

BenchPeer::BenchPeer() : dovecot_(testsupport::DovecotPeer::Start()) {}

std::uint32_t BenchPeer::Filled(const std::string& user, int count) {
  // A user already filled gets the remembered validity; `count` is ignored then, so benchmarks
  // sharing a user must agree on it.
  if (auto it = validity_.find(user); it != validity_.end()) return it->second;
  for (int i = 0; i < count; ++i) dovecot_->AppendToInbox(user, BenchMessage(i));
  auto ctx = Context::Background();
  net::DialOptions options;
  options.tls = true;
  auto conn =
      net::Dial(ctx, dovecot_->host(), static_cast<std::uint16_t>(dovecot_->imapsPort()), options);
  // 0 can stand for failure because IMAP defines UIDVALIDITY as a non-zero number.
  if (!conn) return 0;
  auto client = imap::Client::Start(ctx, std::move(*conn));
  if (!client || !(*client)->Login(ctx, user, dovecot_->user(user).password)) return 0;
  // A read-write session files every message under its UID once.
  auto box = (*client)->Select(ctx, "INBOX", false);
  if (!box) return 0;
  validity_[user] = box->uidValidity;
  return box->uidValidity;
}

BenchAccount ConnectAfterFirst(BenchPeer& peer, const std::string& user, std::uint32_t validity,
                               const testsupport::TempDir& dir) {
  auto ctx = Context::Background();
  BenchAccount out;
  // On an early return `id` stays empty, so callers check `err` before using the account.
  auto opened = sqlite::Store::Open(ctx, (dir.path() / "mailbox.db").string(), "");
  if (!opened) {
    out.err = opened.error();
    return out;
  }
  out.store = *opened;
  out.service = std::make_shared<accounts::Service>(out.store, std::make_shared<MemoryVault>(),
                                                    std::make_shared<imap::Receiver>());
  auto& dovecot = peer.dovecot();
  accounts::ConnectRequest request;
  request.OperationID = "5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41";
  request.Provider = "custom";
  request.Email = user + "@example.org";
  request.Secret = dovecot.user(user).password;
  request.Custom = accounts::CustomConfig{"Bench",
                                          "imap",
                                          {dovecot.host(), dovecot.imapsPort(), "tls", user},
                                          {dovecot.host(), 465, "tls", user}};
  auto account = out.service->Connect(ctx, request);
  if (!account) {
    out.err = account.error();
    return out;
  }
  out.id = account->ID;
  // The position after UID 1: every run then continues after the cursor.
  accounts::Incoming first;
  first.Message.AccountID = account->ID;
  // The same instant as the Date header of the bench messages, 09:30 at +0200.
  first.Message.ReceivedAt = "2024-07-17T07:30:00Z";
  first.UIDValidity = validity;
  // The record carries no content, just the position. In an inbox of 2,001 messages numbered from
  // 1, UIDs 2 to 2,001 are left to receive.
  first.UID = 1;
  out.err = out.store->SaveIncoming(ctx, account->ID, first);
  return out;
}

}  // namespace quorvel::bench
