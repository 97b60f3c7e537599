// Receiving from a local Dovecot: 2,000 messages in runs of 50 (download,
// parse and store into a fresh database, each run followed by its read-state
// pass), beside mbsync syncing the same mailbox into a maildir. Each
// iteration times both, one after the other, so that the ratio compares
// them under the same machine load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imap/bench_peer.h"
#include "modules/accounts/receive.h"

namespace quorvel::bench {
namespace {

constexpr int kMessages = 2000;
constexpr char kUser[] = "alice";

// mbsync (isync) pulling the user's mailbox into an empty maildir, as its own
// process with its default FSync: seconds taken, or a negative value when it
// failed.
double MbsyncSeconds(BenchPeer& peer) {
  testsupport::TempDir dir("quorvel-bench-mbsync");
  const auto maildir = dir.path() / "mail";
  const auto config = dir.path() / "mbsyncrc";
  std::filesystem::create_directories(maildir);
  {
    std::ofstream out(config);
    // mbsync checks host names only, not IP addresses, against the certificate.
    out << "IMAPAccount bench\nHost localhost\nPort " << peer.dovecot().imapsPort() << "\nUser "
        << kUser << "\nPass \"" << peer.dovecot().user(kUser).password
        << "\"\nSSLType IMAPS\nCertificateFile " << peer.dovecot().caFile().string()
        << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
        << "/\nInbox " << maildir.string()
        << "/INBOX\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\n"
        << "Create Near\nSync Pull\nSyncState *\n";
  }
  const std::string command = "mbsync -q -c '" + config.string() + "' bench >/dev/null 2>&1";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReceiveRunsOfFifty(benchmark::State& state) {
  auto& peer = BenchPeer::Get();
  // One message more than measured: the cursor starts after the first.
  const std::uint32_t validity = peer.Filled(kUser, kMessages + 1);
  auto ctx = Context::Background();
  double seconds = 0;
  double mbsyncSeconds = 0;
  std::int64_t received = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempDir dir("quorvel-bench-receive");
    auto account = ConnectAfterFirst(peer, kUser, validity, dir);
    if (account.err) {
      state.SkipWithError(account.err.Text().c_str());
      return;
    }
    accounts::Receiving receiving(account.service);
    std::int64_t count = 0;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto outcome =
          receiving.Receive(ctx, account.id, [&](const accounts::Incoming&) { ++count; });
      ++runs;
      if (outcome.Err) {
        state.SkipWithError(outcome.Err.Text().c_str());
        return;
      }
      if (!outcome.Result.HasMore) break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    received += count;
    state.PauseTiming();
    account.store->Close();
    const double mbsync = MbsyncSeconds(peer);
    if (mbsync < 0) {
      state.SkipWithError("mbsync failed");
      return;
    }
    mbsyncSeconds += mbsync;
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(received) / state.iterations();
  state.counters["runs"] = static_cast<double>(runs) / state.iterations();
  state.counters["msgs_per_s"] = received / seconds;
  const double mbsyncRate = (kMessages + 1) * state.iterations() / mbsyncSeconds;
  state.counters["mbsync_msgs_per_s"] = mbsyncRate;
  state.counters["ratio_to_mbsync"] = received / seconds / mbsyncRate;
}
BENCHMARK(BM_ReceiveRunsOfFifty)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MbsyncSameMailbox(benchmark::State& state) {
  auto& peer = BenchPeer::Get();
  peer.Filled(kUser, kMessages + 1);
  double seconds = 0;
  for (auto _ : state) {
    const double s = MbsyncSeconds(peer);
    if (s < 0) {
      state.SkipWithError("mbsync failed");
      return;
    }
    seconds += s;
  }
  state.counters["msgs_per_s"] = (kMessages + 1) * state.iterations() / seconds;
}
BENCHMARK(BM_MbsyncSameMailbox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
