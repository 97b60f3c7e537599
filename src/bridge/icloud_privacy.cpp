/*
 * Carries page calls to the iCloud service and its answers back as JSON. Register binds each
 * method name to a handler that decodes the first argument, calls the method and dumps the result,
 * and to a fallback that builds the same result type from an error. The methods share RunCall,
 * which handles the deadline and the ready gate but leaves filling the result to a callback,
 * because the service's calls report their outcome in different forms.
 */
#include "bridge/icloud_privacy.h"

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "core/codes.h"
#include "core/json_detail.h"
#include "modules/icloud/json.h"

namespace quorvel::bridge {

namespace {

// `call` runs only once the gate has yielded a service, and it must set Data and Error itself. If
// Enter fails, Data keeps its default value.
template <class R, class Call>
R RunCall(const Binding<icloud::Service>& binding, Call call) {
  R result{};
  // Taken before Enter, so waiting for start-up uses up part of the limit: 20 s at the gate leaves
  // 70 s for the service.
  auto [ctx, cancel] = binding.Deadline(ICloudPrivacy::kCallLimit);
  auto service = binding.Enter(ctx);
  if (!service) {
    result.Error = accounts::FailureOf(service.error());
  } else {
    call(**service, ctx, result);
  }
  cancel();
  return result;
}

// The envelope of R for an error: empty data and the converted failure.
template <class R>
DispatchTable::Fallback FailedWith() {
  return [](const Error& err) {
    R failed{};
    failed.Error = accounts::FailureOf(err);
    return Dump(ToJson(failed));
  };
}

// A handler decoding the first argument as T; a bad argument is ACCOUNT_INVALID.
template <class T, class Call>
DispatchTable::Handler WithArgument(Call call) {
  // `call` is copied because the handler stays in the table after this function has returned.
  return [call](const Json& args) {
    T argument{};
    // A true value means decoding failed. The method is then not called, so a bad argument is
    // answered without waiting at the gate. The record type is deduced from `call`, which keeps
    // the failure in the shape of that method's normal answer.
    if (DecodeArgument(args, 0, argument)) {
      decltype(call(argument)) failed{};
      failed.Error = accounts::FailureOf(kAccountInvalid);
      return Dump(ToJson(failed));
    }
    return Dump(ToJson(call(argument)));
  };
}

}  // namespace

ICloudPrivacy::ICloudPrivacy(Context app) : service_(std::move(app), Error(kAccountDisconnected)) {}

void ICloudPrivacy::Ready(std::shared_ptr<icloud::Service> service) {
  service_.Ready(std::move(service));
}

ICloudStatusResult ICloudPrivacy::Status(const std::string& accountID) {
  return RunCall<ICloudStatusResult>(
      service_, [&](icloud::Service& s, const Context& ctx, ICloudStatusResult& r) {
        // The service returns a status and an error side by side, so Data is filled even when Err
        // is set, and the page receives both.
        auto status = s.Status(ctx, accountID);
        r.Data = std::move(status.Status);
        r.Error = accounts::FailureOf(status.Err);
      });
}

ICloudOperationResult ICloudPrivacy::Connect(const icloud::SessionRequest& request) {
  return RunCall<ICloudOperationResult>(
      service_, [&](icloud::Service& s, const Context& ctx, ICloudOperationResult& r) {
        // The conversion is unconditional and relies on FailureOf giving no failure for a success.
        r.Error = accounts::FailureOf(s.Connect(ctx, request));
      });
}

ICloudOperationResult ICloudPrivacy::Forget(const std::string& accountID) {
  return RunCall<ICloudOperationResult>(
      service_, [&](icloud::Service& s, const Context& ctx, ICloudOperationResult& r) {
        r.Error = accounts::FailureOf(s.Forget(ctx, accountID));
      });
}

ICloudAliasResult ICloudPrivacy::Aliases(const std::string& accountID) {
  return RunCall<ICloudAliasResult>(
      service_, [&](icloud::Service& s, const Context& ctx, ICloudAliasResult& r) {
        // Here the service returns either a list or an error. Data is left unset on error, which
        // lets the page tell a failed listing (null) from an empty one.
        if (auto aliases = s.Aliases(ctx, accountID)) {
          r.Data = std::move(*aliases);
        } else {
          r.Error = accounts::FailureOf(aliases.error());
        }
      });
}

ICloudOperationResult ICloudPrivacy::Change(const icloud::ActionRequest& request) {
  return RunCall<ICloudOperationResult>(
      service_, [&](icloud::Service& s, const Context& ctx, ICloudOperationResult& r) {
        // Only the outcome comes back, so the page has to call Aliases again to see the changed
        // list.
        r.Error = accounts::FailureOf(s.Change(ctx, request));
      });
}

// The type given to FailedWith must match what the handler's method returns, or errors would reach
// the page in another shape: Aliases has a data field, Connect has none.
void ICloudPrivacy::Register(DispatchTable& table) {
  table.Register("ICloudPrivacy", "Status",
                 WithArgument<std::string>([this](const std::string& id) { return Status(id); }),
                 FailedWith<ICloudStatusResult>());
  table.Register("ICloudPrivacy", "Connect",
                 WithArgument<icloud::SessionRequest>(
                     [this](const icloud::SessionRequest& r) { return Connect(r); }),
                 FailedWith<ICloudOperationResult>());
  table.Register("ICloudPrivacy", "Forget",
                 WithArgument<std::string>([this](const std::string& id) { return Forget(id); }),
                 FailedWith<ICloudOperationResult>());
  table.Register("ICloudPrivacy", "Aliases",
                 WithArgument<std::string>([this](const std::string& id) { return Aliases(id); }),
                 FailedWith<ICloudAliasResult>());
  table.Register("ICloudPrivacy", "Change",
                 WithArgument<icloud::ActionRequest>(
                     [this](const icloud::ActionRequest& r) { return Change(r); }),
                 FailedWith<ICloudOperationResult>());
}

// Data is not optional here, so a call stopped at the gate sends a default status and not null;
// the error field tells the two apart.
Json ToJson(const ICloudStatusResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}

Json ToJson(const ICloudAliasResult& result) {
  return Envelope(result.Data ? json::ToValue(*result.Data) : Json(nullptr), result.Error);
}

// There is no data to send, so the object is built directly with `error` as its single key.
Json ToJson(const ICloudOperationResult& result) {
  Json j = Json::object();
  j["error"] = FailureJson(result.Error);
  return j;
}

}  // namespace quorvel::bridge
