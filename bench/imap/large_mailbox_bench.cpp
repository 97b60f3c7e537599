// A 20,000-message mailbox on a local Dovecot: receiving all of it from a
// cursor after UID 1 in runs of 50 until none is left, then read-state
// passes over the 20,000 stored messages: with CONDSTORE when nothing and
// when 1 % changed on the server, and the page-by-page pass without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "adapters/net/connection.h"
#include "adapters/providers/imap/client.h"
#include "adapters/providers/imap/receiver.h"
#include "imap/bench_peer.h"
#include "modules/accounts/receive.h"

namespace quorvel::bench {
namespace {

constexpr int kMessages = 20000;
constexpr char kUser[] = "bob";

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Marks every hundredth stored message seen on the server.
bool MarkSomeSeen(BenchPeer& peer, const Context& ctx) {
  // Works over a connection of its own, so the change reaches the account under test only through
  // the server.
  auto& dovecot = peer.dovecot();
  net::DialOptions options;
  options.tls = true;
  auto conn =
      net::Dial(ctx, dovecot.host(), static_cast<std::uint16_t>(dovecot.imapsPort()), options);
  if (!conn) return false;
  auto client = imap::Client::Start(ctx, std::move(*conn));
  // The last argument of Select asks for a read-write session, as in the filling step; IMAP does
  // not let flags be changed in a read-only one.
  if (!client || !(*client)->Login(ctx, kUser, dovecot.user(kUser).password) ||
      !(*client)->Select(ctx, "INBOX", false)) {
    return false;
  }
  std::string set;
  // Gives 2, 102, 202 and so on up to 19902: 200 UIDs, 1 % of the 20,000 received. UID 1 is left
  // out because it lies before the cursor and was never received.
  for (int uid = 2; uid <= kMessages + 1; uid += 100) {
    if (!set.empty()) set += ',';
    set += std::to_string(uid);
  }
  // With .SILENT the server need not send the new flags back for each message.
  return static_cast<bool>((*client)->UIDStore(ctx, set, "+FLAGS.SILENT", "(\\Seen)"));
}

// The pass without CONDSTORE: every stored UID, 100 at a time.
Error FullPass(const Context& ctx, BenchAccount& account) {
  // The receiver is called directly here, without accounts::Receiving, so the profile and the
  // secret have to be fetched from the store and the service first.
  auto record = account.store->AccountRecord(ctx, account.id);
  if (!record) return record.error();
  auto input = account.service->credentials(ctx, *record);
  if (!input) return input.error();
  // The paging position, shared by successive calls of `localUIDs` through the reference capture.
  // Each page that is not empty moves it to its last UID, so the next call continues behind that;
  // without this the same page would come back again.
  std::string after;
  accounts::ReadStateReceiver::Pass pass;
  pass.localUIDs = [&](std::uint32_t validity) {
    auto page = account.store->ReadStateUIDs(ctx, account.id, validity, after);
    if (page && !page->empty()) after = accounts::InboxID(validity, page->back());
    return page;
  };
  pass.saveStates = [&](std::uint32_t validity, const std::vector<accounts::ReadState>& states) {
    return account.store->SaveReadStates(ctx, account.id, validity, states);
  };
  imap::Receiver receiver;
  return receiver.SyncReadStates(ctx, input->profile, input->secret, pass);
}

void BM_TwentyThousandMessages(benchmark::State& state) {
  auto& peer = BenchPeer::Get();
  // One message more than measured: the cursor starts after the first.
  const std::uint32_t validity = peer.Filled(kUser, kMessages + 1);
  auto ctx = Context::Background();
  for (auto _ : state) {
    // Declared before `account`, so it is destroyed after it: the store handle is gone before the
    // directory is removed.
    testsupport::TempDir dir("quorvel-bench-large");
    auto account = ConnectAfterFirst(peer, kUser, validity, dir);
    if (account.err) {
      state.SkipWithError(account.err.Text().c_str());
      return;
    }
    accounts::Receiving receiving(account.service);
    std::int64_t received = 0;
    int runs = 0;
    auto start = std::chrono::steady_clock::now();
    // The run that reports no more mail is counted too. At 50 messages a run, 20,000 messages take
    // at least 400 runs.
    for (;;) {
      auto outcome =
          receiving.Receive(ctx, account.id, [&](const accounts::Incoming&) { ++received; });
      ++runs;
      if (outcome.Err) {
        state.SkipWithError(outcome.Err.Text().c_str());
        return;
      }
      if (!outcome.Result.HasMore) break;
    }
    const double receive = Since(start);
    state.counters["received"] = static_cast<double>(received);
    state.counters["runs"] = runs;
    state.counters["receive_s"] = receive;
    state.counters["receive_msgs_per_s"] = received / receive;

    // The clock restarts before each pass, which keeps the marking step below out of the figures.
    // The order matters: this pass must come before the marking, or it would no longer measure an
    // unchanged mailbox.
    start = std::chrono::steady_clock::now();
    if (Error err = receiving.syncReadStates(ctx, account.id)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.counters["pass_condstore_unchanged_ms"] = Since(start) * 1000;

    if (!MarkSomeSeen(peer, ctx)) {
      state.SkipWithError("marking on the server failed");
      return;
    }
    start = std::chrono::steady_clock::now();
    if (Error err = receiving.syncReadStates(ctx, account.id)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.counters["pass_condstore_1pct_changed_ms"] = Since(start) * 1000;

    start = std::chrono::steady_clock::now();
    if (Error err = FullPass(ctx, account)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.counters["pass_full_ms"] = Since(start) * 1000;
    account.store->Close();
  }
}
// A single iteration, since each one receives the whole mailbox again into a new store. The
// reported time spans the complete loop body, setup and marking included; the counters hold the
// separate phases. Real time is used because Dovecot works in other processes, whose CPU time
// would not be counted here.
BENCHMARK(BM_TwentyThousandMessages)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
