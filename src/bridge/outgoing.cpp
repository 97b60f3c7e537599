/*
 * Carries the page's draft calls to the outgoing service and turns each outcome into JSON text.
 * Register decodes the argument and calls the method, which goes through Run for the deadline, the
 * ready gate and the failure record. Load, Save and Reply call the service on the calling thread,
 * while Send moves the work into the task group and blocks until it is done. EditorOpen stands
 * apart: it only stores a flag and needs no service.
 */
#include "bridge/outgoing.h"

#include <future>
#include <nlohmann/json.hpp>

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/outgoing_failure.h"
#include "bridge/unavailable.h"
#include "modules/mail/json.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/json.h"

namespace quorvel::outgoing {

// The argument of Outgoing.Send, {"key": MessageKey, "revision": integer},
// leniently; found by argument-dependent lookup from DecodeArgument.
void ReadJSON(json::ObjectReader& r, SendRequest& out) {
  r.Get("key", out.Key).Get("revision", out.Revision);
}

}  // namespace quorvel::outgoing

namespace quorvel::bridge {
namespace {

// Runs `call` with the service under a fresh deadline; the draft it returns
// is the result's data also beside an error.
template <class Call>
DraftResult Run(const Binding<outgoing::Service>& binding, Call call) {
  DraftResult result;
  // The deadline starts before the gate, so waiting for start-up uses up part of it: after 5
  // seconds at the gate, 55 of the 60 are left for the call.
  auto [ctx, cancel] = binding.Deadline(Outgoing::kCallLimit);
  auto service = binding.Enter(ctx);
  if (!service) {
    result.Error = outgoingFailure(service.error());
  } else {
    outgoing::DraftOutcome outcome = call(*service, ctx);
    result.Data = std::move(outcome.Draft);
    result.Error = outgoingFailure(outcome.Err);
  }
  cancel();
  return result;
}

// Load and Reply give either a draft or an error, while Run expects an outcome holding both. The
// missing half is filled with an empty value.
outgoing::DraftOutcome Outcome(Result<outgoing::Draft> draft) {
  if (!draft) return {{}, draft.error()};
  return {std::move(*draft), {}};
}

// Uses the service's own code for invalid input, so a malformed argument and a draft the service
// refuses both reach the page as INVALID_ARGUMENT.
DraftResult BadArgument() {
  return DraftResult{{}, outgoingFailure(outgoing::kOutgoingInvalid)};
}

}  // namespace

// The data field holds a draft even on failure, an empty one when the service was never reached.
std::string ToJSONText(const DraftResult& result) {
  return EnvelopeText(outgoing::DraftJSON(result.Data), result.Error);
}

Outgoing::Outgoing(TaskGroup& tasks, std::atomic<bool>& editorOpen)
    : tasks_(tasks),
      service_(tasks.context(), Error(kAccountServiceUnavailable)),
      editorOpen_(editorOpen) {}

void Outgoing::Ready(std::shared_ptr<outgoing::Service> service) {
  service_.Ready(std::move(service));
}

DraftResult Outgoing::Load(const mail::MessageKey& key) const {
  return Run(service_, [&](const std::shared_ptr<outgoing::Service>& s, const Context& ctx) {
    return Outcome(s->Load(ctx, key));
  });
}

// The service returns a full outcome here, so a draft that comes with an error is passed on as it
// is.
DraftResult Outgoing::Save(const outgoing::Draft& draft) const {
  return Run(service_, [&](const std::shared_ptr<outgoing::Service>& s, const Context& ctx) {
    return s->Save(ctx, draft);
  });
}

DraftResult Outgoing::Reply(const mail::MessageKey& key) const {
  return Run(service_, [&](const std::shared_ptr<outgoing::Service>& s, const Context& ctx) {
    return Outcome(s->Reply(ctx, key));
  });
}

DraftResult Outgoing::Send(const outgoing::SendRequest& request) const {
  return Run(service_, [&](const std::shared_ptr<outgoing::Service>& service, const Context& ctx) {
    // Shared because both this call and the task need the promise, and a std::promise cannot be
    // copied into the lambda.
    auto outcome = std::make_shared<std::promise<outgoing::DraftOutcome>>();
    auto done = outcome->get_future();
    // The task keeps the service alive; the call's context, derived from the
    // application's token, still bounds it.
    bool started = tasks_.Go([service, request, ctx, outcome](const Context&) {
      // An exception is passed to the waiting thread, where get() throws it again, rather than
      // escaping into the task group.
      try {
        outcome->set_value(service->Send(ctx, request));
      } catch (...) {
        outcome->set_exception(std::current_exception());
      }
    });
    // Without a task nobody would set the promise, and get() would block forever, so this has to
    // return first.
    if (!started) return outgoing::DraftOutcome{{}, Error(Canceled)};
    return done.get();
  });
}

void Outgoing::Register(DispatchTable& table) {
  // Shared by the two methods that take only a message key. A true value from DecodeArgument means
  // the key could not be read.
  auto withKey = [](auto call) {
    return [call](const Json& args) {
      mail::MessageKey key;
      if (DecodeArgument(args, 0, key)) return ToJSONText(BadArgument());
      return ToJSONText(call(key));
    };
  };
  auto failed = [](const Error& err) { return ToJSONText(DraftResult{{}, outgoingFailure(err)}); };
  table.Register("Outgoing", "Load",
                 withKey([this](const mail::MessageKey& key) { return Load(key); }), failed);
  table.Register("Outgoing", "Reply",
                 withKey([this](const mail::MessageKey& key) { return Reply(key); }), failed);
  table.Register(
      "Outgoing", "Save",
      [this](const Json& args) {
        // Checked first because args[0] needs a non-empty array. The draft is then turned back
        // into text for the outgoing module's own parser, unlike the other arguments, which go
        // through DecodeArgument.
        if (!args.is_array() || args.empty()) return ToJSONText(BadArgument());
        auto draft = outgoing::ParseDraftJSON(Dump(args[0]));
        if (!draft) return ToJSONText(BadArgument());
        return ToJSONText(Save(*draft));
      },
      failed);
  table.Register(
      "Outgoing", "Send",
      [this](const Json& args) {
        outgoing::SendRequest request;
        if (DecodeArgument(args, 0, request)) return ToJSONText(BadArgument());
        return ToJSONText(Send(request));
      },
      failed);
  // Answers null in both cases, so the page gets no failure record from this method. It does not
  // pass the gate and works before Ready has been called.
  table.Register(
      "Outgoing", "EditorOpen",
      [this](const Json& args) {
        // The page sends one boolean; anything else reads as closed.
        EditorOpen(args.is_array() && !args.empty() && args[0].is_boolean() && args[0].get<bool>());
        return std::string("null");
      },
      [](const Error&) { return std::string("null"); });
}

}  // namespace quorvel::bridge
