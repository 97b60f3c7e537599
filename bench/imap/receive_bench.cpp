// Receiving from a local Dovecot: 2,000 messages in runs of 50 (download,
// parse and store into a fresh database), beside mbsync syncing the same
// mailbox into a maildir. Reports messages per second of both and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "adapters/providers/imap/client.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"
#include "support/dovecot_peer.h"
#include "support/process.h"

namespace quorvel::bench {
namespace {

constexpr int kMessages = 2000;

// Secrets in memory: the benchmark measures receiving, not the keyring.
class MemoryVault final : public accounts::Vault, public accounts::CustomSecretVault {
 public:
  Result<std::string> Get(const Context&, std::string_view ref) override {
    auto it = secrets_.find(std::string(ref));
    if (it == secrets_.end()) return kCredentialUnavailable;
    return it->second;
  }
  Error Put(const Context&, std::string_view ref, std::string_view secret) override {
    secrets_[std::string(ref)] = std::string(secret);
    return {};
  }
  Error PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) override {
    return Put(ctx, ref, secret);
  }
  Error Delete(const Context&, std::string_view ref) override {
    secrets_.erase(std::string(ref));
    return {};
  }

 private:
  std::map<std::string, std::string> secrets_;
};

std::string Message(int n) {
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

class Peer {
 public:
  static Peer& Get() {
    static Peer peer;
    return peer;
  }
  testsupport::DovecotPeer& dovecot() { return *dovecot_; }
  std::uint32_t validity() const { return validity_; }

 private:
  Peer() : dovecot_(testsupport::DovecotPeer::Start()) {
    // One message more than measured: the cursor starts after the first.
    for (int i = 0; i <= kMessages; ++i) dovecot_->AppendToInbox("alice", Message(i));
    auto ctx = Context::Background();
    net::DialOptions options;
    options.tls = true;
    auto conn = net::Dial(ctx, dovecot_->host(), static_cast<std::uint16_t>(dovecot_->imapsPort()),
                          options);
    auto client = imap::Client::Start(ctx, std::move(*conn));
    (void)(*client)->Login(ctx, "alice", dovecot_->user("alice").password);
    // A read-write session files every message under its UID once.
    validity_ = (*client)->Select(ctx, "INBOX", false)->uidValidity;
  }
  std::unique_ptr<testsupport::DovecotPeer> dovecot_;
  std::uint32_t validity_ = 0;
};

double MbsyncRate(Peer& peer);

void BM_ReceiveRunsOfFifty(benchmark::State& state) {
  auto& peer = Peer::Get();
  auto ctx = Context::Background();
  double seconds = 0;
  std::int64_t received = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempDir dir("quorvel-bench-receive");
    auto store = *sqlite::Store::Open(ctx, (dir.path() / "mailbox.db").string(), "");
    auto service = std::make_shared<accounts::Service>(store, std::make_shared<MemoryVault>(),
                                                       std::make_shared<imap::Receiver>());
    accounts::ConnectRequest request;
    request.OperationID = "5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41";
    request.Provider = "custom";
    request.Email = "alice@example.org";
    request.Secret = peer.dovecot().user("alice").password;
    request.Custom =
        accounts::CustomConfig{"Bench",
                               "imap",
                               {peer.dovecot().host(), peer.dovecot().imapsPort(), "tls", "alice"},
                               {peer.dovecot().host(), 465, "tls", "alice"}};
    auto account = service->Connect(ctx, request);
    if (!account) {
      state.SkipWithError(account.error().Text().c_str());
      return;
    }
    // The position after UID 1: every run then continues after the cursor,
    // 50 at a time, through the other 2,000.
    accounts::Incoming first;
    first.Message.AccountID = account->ID;
    first.Message.ReceivedAt = "2024-07-17T07:30:00Z";
    first.UIDValidity = peer.validity();
    first.UID = 1;
    if (Error err = store->SaveIncoming(ctx, account->ID, first)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    accounts::Receiving receiving(service);
    std::int64_t count = 0;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto outcome =
          receiving.Receive(ctx, account->ID, [&](const accounts::Incoming&) { ++count; });
      if (outcome.Err) {
        state.SkipWithError(outcome.Err.Text().c_str());
        return;
      }
      if (!outcome.Result.HasMore) break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    received += count;
    state.PauseTiming();
    store->Close();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(received) / state.iterations();
  state.counters["msgs_per_s"] = received / seconds;
  // mbsync on the same mailbox in the same run, for the ratio.
  double mbsync = MbsyncRate(peer);
  if (mbsync > 0) {
    state.counters["mbsync_msgs_per_s"] = mbsync;
    state.counters["ratio_to_mbsync"] = received / seconds / mbsync;
  }
}
BENCHMARK(BM_ReceiveRunsOfFifty)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// mbsync (isync) pulling the same mailbox into an empty maildir, as its own
// process: messages per second, or a negative value when it failed.
double MbsyncRate(Peer& peer) {
  testsupport::TempDir dir("quorvel-bench-mbsync");
  const auto maildir = dir.path() / "mail";
  const auto config = dir.path() / "mbsyncrc";
  std::filesystem::create_directories(maildir);
  {
    std::ofstream out(config);
    // mbsync checks host names only, not IP addresses, against the certificate.
    out << "IMAPAccount bench\nHost localhost\nPort " << peer.dovecot().imapsPort()
        << "\nUser alice\nPass \"" << peer.dovecot().user("alice").password
        << "\"\nSSLType IMAPS\nCertificateFile " << peer.dovecot().caFile().string()
        << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
        << "/\nInbox " << maildir.string()
        << "/INBOX\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\n"
        << "Create Near\nSync Pull\nSyncState *\n";
  }
  const std::string command = "mbsync -q -c '" + config.string() + "' bench >/dev/null 2>&1";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (kMessages + 1) / seconds;
}

void BM_MbsyncSameMailbox(benchmark::State& state) {
  auto& peer = Peer::Get();
  double rate = 0;
  for (auto _ : state) {
    double r = MbsyncRate(peer);
    if (r < 0) {
      state.SkipWithError("mbsync failed");
      return;
    }
    rate += r;
  }
  state.counters["msgs_per_s"] = rate / state.iterations();
}
BENCHMARK(BM_MbsyncSameMailbox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
