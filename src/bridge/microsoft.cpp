/*
 * Runs browser sign-ins to Microsoft mail accounts as background jobs kept in a map under one
 * mutex. Start checks the request, passes the ready gate, records a job and hands finish to the
 * task group; finish waits for the token, connects the account and writes the outcome into the
 * job. Status reads that record, while OpenBrowser and Cancel act on the job's login without
 * writing the record. The mutex covers only the map and its records, so it is not held while
 * finish waits for the browser or the account service.
 */
#include "bridge/microsoft.h"

#include <nlohmann/json.hpp>

#include "adapters/providers/microsoft/errors.h"
#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/unavailable.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/json_detail.h"
#include "modules/accounts/validation.h"
#include "modules/mail/json.h"

namespace quorvel::bridge {

// Bound-call arguments decode leniently: unknown keys ignored, missing ones zero.
void ReadJSON(json::ObjectReader& reader, MicrosoftRequest& request) {
  reader.Get("operationId", request.OperationID)
      .Get("email", request.Email)
      .Get("name", request.Name);
}

namespace {

constexpr char kWaiting[] = "waiting";
constexpr char kConnecting[] = "connecting";
constexpr char kFinished[] = "finished";

}  // namespace

// The tests run from top to bottom and the first match wins, so an error that carries several
// codes is reported by the earliest one here.
std::optional<accounts::Failure> microsoftFailure(const Error& err) {
  if (!err) return std::nullopt;
  if (err.Is(microsoft::kConfiguration)) {
    return accounts::Failure{"MICROSOFT_CONFIGURATION",
                             "请检查微软应用注册：移动和桌面平台、http://localhost "
                             "回调、支持的账户类型，以及 IMAP.AccessAsUser.All 和 SMTP.Send "
                             "委托权限。"};
  }
  if (err.Is(microsoft::kDenied)) {
    return accounts::Failure{"MICROSOFT_DENIED", "你取消了 Microsoft 授权，可以重新登录。"};
  }
  if (err.Is(microsoft::kReauthorize)) {
    return accounts::Failure{"MICROSOFT_REAUTHORIZE", "微软授权已过期或被撤销，请重新登录。"};
  }
  if (err.Is(microsoft::kNetwork)) {
    return accounts::Failure{"MICROSOFT_NETWORK", "无法连接微软授权服务，请检查网络后重试。"};
  }
  if (err.Is(microsoft::kResponse)) {
    return accounts::Failure{"MICROSOFT_RESPONSE",
                             "微软未返回可用的邮箱授权，请检查应用权限后重新登录。"};
  }
  if (err.Is(kAuthFailed)) {
    return accounts::Failure{"MICROSOFT_IMAP_DENIED",
                             "浏览器授权已完成，但邮箱拒绝 IMAP 访问。请确认输入的是该账户的主邮箱"
                             "地址，并在 Outlook 或组织后台启用 IMAP。"};
  }
  return accounts::FailureOf(err);
}

// There are two error fields. The one inside data is the outcome of the job, the envelope's is the
// outcome of this call: polling a sign-in that was denied gives data.error MICROSOFT_DENIED and no
// envelope error.
Json ToJson(const MicrosoftResult& result) {
  Json data = Json::object();
  data["id"] = result.Data.ID;
  data["running"] = result.Data.Running;
  data["stage"] = result.Data.Stage;
  data["account"] = json::ToValue(result.Data.Account);
  data["error"] = FailureJson(result.Data.Error);
  return Envelope(std::move(data), result.Error);
}

Json ToJson(const MicrosoftOperationResult& result) {
  Json j = Json::object();
  j["error"] = FailureJson(result.Error);
  return j;
}

// The binding takes the task group's context, so the gate waits and the job timeouts derived from
// it end with the application.
Microsoft::Microsoft(TaskGroup& tasks)
    : tasks_(tasks), services_(tasks.context(), Error(kAccountServiceUnavailable)) {}

// Signals the jobs still waiting to stop, but does not wait for their tasks.
Microsoft::~Microsoft() {
  std::lock_guard lock(mu_);
  for (auto& [id, job] : jobs_) job.cancel();
}

void Microsoft::Ready(std::shared_ptr<MicrosoftServices> services) {
  // Services without an account service or token client count as no services at all, because Start
  // and finish dereference both unchecked. openBrowser may be empty and is tested before each use.
  if (services && (!services->accounts || !services->tokens)) services.reset();
  services_.Ready(std::move(services));
}

// Returns as soon as the job is recorded and its task is running; the data is the job's first
// status, and later progress has to be read through Status. Bad ids and addresses are refused
// before the gate, so they get an answer even during start-up.
MicrosoftResult Microsoft::Start(const MicrosoftRequest& request) {
  MicrosoftResult result;
  if (!accounts::ValidID(request.OperationID)) {
    result.Error = accounts::FailureOf(kAccountInvalid);
    return result;
  }
  auto profile = accounts::Resolve("microsoft", request.Email, request.Name);
  if (!profile) {
    result.Error = accounts::FailureOf(profile.error());
    return result;
  }
  // This short limit covers only the wait for the gate. The job gets its own context further down,
  // so the time spent here is not taken from the sign-in.
  auto [gateCtx, release] = services_.Deadline(kGateLimit);
  auto services = services_.Enter(gateCtx);
  release();
  if (!services) {
    result.Error = accounts::FailureOf(services.error());
    return result;
  }
  std::shared_ptr<microsoft::Login> login;
  Context jobCtx;
  {
    // Held from the scan to the emplace, so that two calls at once cannot both find no running job
    // and each add one.
    std::lock_guard lock(mu_);
    // Finished jobs stay in the map so the page can still read their outcome. With 49 entries a
    // new job is simply added as the 50th; the next Start finds 50, erases the finished ones
    // during the scan and leaves only its own job.
    const bool prune = jobs_.size() >= kPruneAt;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->second.status.Running) {
        result.Error = accounts::FailureOf(kOperationBusy);
        return result;
      }
      it = prune ? jobs_.erase(it) : std::next(it);
    }
    // A finished job that has not been pruned still owns its id. Without this test the emplace
    // below would keep the old entry and the new job would have no record.
    if (jobs_.count(request.OperationID) > 0) {
      result.Error = accounts::FailureOf(kOperationBusy);
      return result;
    }
    auto begun = microsoft::Begin((*services)->tokens, profile->Email);
    if (!begun) {
      result.Error = microsoftFailure(begun.error());
      return result;
    }
    login = std::move(*begun);
    // Derived from the application's context rather than the gate's, which has been released by
    // now. The job keeps the cancel function, so Cancel, the destructor and finish can all end it.
    auto [ctx, cancel] = WithTimeout(services_.app(), (*services)->tokens->config().jobLength);
    jobCtx = ctx;
    Job job{{request.OperationID, true, kWaiting, {}, std::nullopt}, login, ctx, cancel};
    // Copied before the job is moved into the map.
    result.Data = job.status;
    jobs_.emplace(request.OperationID, std::move(job));
  }
  // The task takes copies of the id and request and shares the login, since Start returns while it
  // runs. It ignores the context it is given and uses jobCtx, the one that Cancel can end.
  const bool started = tasks_.Go([this, id = request.OperationID, request, login,
                                  jobCtx](const Context&) { finish(id, request, login, jobCtx); });
  if (!started) {
    // Shutdown has begun: the job ends at once.
    Cancel(request.OperationID);
    finish(request.OperationID, request, login, jobCtx);
    return Status(request.OperationID);
  }
  // Opened outside the lock and only once a task is there to wait for the answer.
  if ((*services)->openBrowser) (*services)->openBrowser(login->URL());
  return result;
}

// Carries one job to its end. The lock is taken twice, briefly: to move the stage on and to write
// the outcome.
void Microsoft::finish(const std::string& id, const MicrosoftRequest& request,
                       std::shared_ptr<microsoft::Login> login, Context ctx) {
  Result<mail::Account> account = Error(Canceled);
  auto token = login->Wait(ctx);
  if (token) {
    std::shared_ptr<accounts::Service> service;
    {
      std::lock_guard lock(mu_);
      // From this stage on OpenBrowser refuses the job, as the browser's part is over.
      if (auto it = jobs_.find(id); it != jobs_.end()) it->second.status.Stage = kConnecting;
    }
    // Start has already passed the gate with services present, so this fails only when the job's
    // context has ended in the meantime; that error then becomes the job's outcome.
    auto services = services_.Enter(ctx);
    std::string tokenSet = json::Encode(*token);
    account = services ? (*services)->accounts->ConnectMicrosoft(ctx, request.Email, request.Name,
                                                                 token->Access, tokenSet)
                       : Result<mail::Account>(services.error());
    // Both the encoded text and the token are wiped once the connection attempt has returned,
    // whether it succeeded or not.
    Wipe(tokenSet);
    token->Wipe();
  } else {
    account = token.error();
  }
  // The end state is written under one lock, so a poll never sees Running false without the
  // account or the error beside it.
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  MicrosoftStatus& status = it->second.status;
  status.Running = false;
  status.Stage = kFinished;
  if (account) {
    status.Account = std::move(*account);
  } else {
    status.Error = microsoftFailure(account.error());
  }
  // Releases the job's timeout. The outcome is already recorded, so cancelling here cannot change
  // it.
  it->second.cancel();
}

// Hands out a copy of the record. An id that was never started and one that has been pruned get
// the same answer.
MicrosoftResult Microsoft::Status(const std::string& id) {
  MicrosoftResult result;
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) {
    result.Error = accounts::FailureOf(kAccountInvalid);
    return result;
  }
  result.Data = it->second.status;
  return result;
}

// Works only while the job waits for the browser. The URL is copied under the lock and opened
// after it is released.
MicrosoftOperationResult Microsoft::OpenBrowser(const std::string& id) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !it->second.status.Running || it->second.status.Stage != kWaiting) {
      return {accounts::FailureOf(kAccountInvalid)};
    }
    url = it->second.login->URL();
  }
  // The job exists, so the gate has opened with services.
  auto services = services_.Enter(services_.app());
  if (services && (*services)->openBrowser) (*services)->openBrowser(url);
  return {};
}

// Only signals the job: finish records the end, so a poll right afterwards may still show it
// running. Cancelling a finished job that is still in the map succeeds too.
MicrosoftOperationResult Microsoft::Cancel(const std::string& id) {
  std::shared_ptr<microsoft::Login> login;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return {accounts::FailureOf(kAccountInvalid)};
    it->second.cancel();
    login = it->second.login;
  }
  // Closed outside the lock; the shared pointer keeps the login alive even if the job is pruned
  // meanwhile.
  login->Close();
  return {};
}

void Microsoft::Register(DispatchTable& table) {
  // Wraps a method that takes an id. DecodeArgument returns a true value on failure, and decltype
  // names the method's result type without calling it, so a bad argument is answered in the same
  // shape as a normal result.
  auto withID = [](auto call) {
    return [call](const Json& args) {
      std::string id;
      if (DecodeArgument(args, 0, id)) {
        decltype(call(id)) failed{};
        failed.Error = accounts::FailureOf(kAccountInvalid);
        return Dump(ToJson(failed));
      }
      return Dump(ToJson(call(id)));
    };
  };
  // Builds the answer for an error the dispatch table reports itself. The empty value passed in
  // only selects the result type.
  auto failedWith = [](auto empty) -> DispatchTable::Fallback {
    return [empty](const Error& err) {
      auto failed = empty;
      failed.Error = accounts::FailureOf(err);
      return Dump(ToJson(failed));
    };
  };
  table.Register(
      "Microsoft", "Start",
      [this](const Json& args) {
        MicrosoftRequest request;
        if (DecodeArgument(args, 0, request)) {
          return Dump(ToJson(MicrosoftResult{{}, accounts::FailureOf(kAccountInvalid)}));
        }
        return Dump(ToJson(Start(request)));
      },
      failedWith(MicrosoftResult{}));
  table.Register("Microsoft", "Status",
                 withID([this](const std::string& id) { return Status(id); }),
                 failedWith(MicrosoftResult{}));
  table.Register("Microsoft", "OpenBrowser",
                 withID([this](const std::string& id) { return OpenBrowser(id); }),
                 failedWith(MicrosoftOperationResult{}));
  table.Register("Microsoft", "Cancel",
                 withID([this](const std::string& id) { return Cancel(id); }),
                 failedWith(MicrosoftOperationResult{}));
}

}  // namespace quorvel::bridge
