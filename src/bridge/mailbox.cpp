/*
 * Answers the page's mailbox calls from the mail service and the image loader. Ready stores the
 * loader and then opens the gate; each call takes a deadline, passes the gate, does its work and
 * converts errors with the mailbox's own mapping. Run holds that sequence for calls that only
 * return a value or an error, while Accounts and LoadImage write it out, one to add the mode and
 * the other to use the loader in place of the service. Register connects the methods to argument
 * decoding and to fallbacks of the matching result type.
 */
#include "bridge/mailbox.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/mailbox_failure.h"
#include "core/codes.h"
#include "core/json_detail.h"
#include "modules/mail/json.h"

namespace quorvel::bridge {
namespace {

// Runs `call` with the service under a fresh deadline; fills `result.Data`
// on success and `result.Error` otherwise.
template <class R, class Call>
R Run(const Binding<mail::Service>& binding, Context::Clock::duration timeout, Call call) {
  R result{};
  // The deadline covers the gate as well as the call: with a 10 s limit, 4 s spent waiting for
  // start-up leaves 6 s for the service.
  auto [ctx, cancel] = binding.Deadline(timeout);
  auto service = binding.Enter(ctx);
  if (!service) {
    result.Error = MailboxFailureOf(service.error());
  } else if (auto value = call(**service, ctx)) {
    result.Data = std::move(*value);
  } else {
    // `value` is still in scope and holds the error, since a name declared in an if condition
    // lasts through its else branches.
    result.Error = MailboxFailureOf(value.error());
  }
  cancel();
  return result;
}

// Decodes the first argument; a wrong type or a missing argument is the
// mailbox's bad argument.
template <class T>
Error Argument(const Json& args, T& out) {
  // The decoder's own error is replaced, because MailboxFailureOf would report an unlisted one as
  // STORAGE_ERROR and blame the store for a bad request.
  if (DecodeArgument(args, 0, out)) return kInvalidArgument;
  return {};
}

// The envelope of R for an error: empty data and the mailbox's failure.
template <class R>
DispatchTable::Fallback FailedWith() {
  return [](const Error& err) {
    R failed{};
    failed.Error = MailboxFailureOf(err);
    return Dump(ToJson(failed));
  };
}

// R and T are named by the caller and Method is deduced from the member pointer. Decoding comes
// before the method call, so a malformed request neither waits at the gate nor starts a deadline.
template <class R, class T, class Method>
DispatchTable::Handler WithArgument(const Mailbox& mailbox, Method method) {
  return [&mailbox, method](const Json& args) {
    T request{};
    if (Error err = Argument(args, request)) {
      R failed{};
      failed.Error = MailboxFailureOf(err);
      return Dump(ToJson(failed));
    }
    return Dump(ToJson((mailbox.*method)(request)));
  };
}

}  // namespace

// The error handed to the binding is what calls report when start-up delivers no service.
Mailbox::Mailbox(Context app, std::string mode, MailboxDeadlines deadlines)
    : mode_(std::move(mode)),
      deadlines_(deadlines),
      service_(std::move(app), Error(kStorageUnavailable)) {}

void Mailbox::Ready(std::shared_ptr<mail::Service> service,
                    std::shared_ptr<mail::ImageLoader> images) {
  // The loader must be stored before service_.Ready opens the gate; in the other order a waiting
  // LoadImage could read images_ while it is being written. Once keeps a repeated Ready from
  // replacing the pointer under running calls.
  ready_.Do([&] {
    images_ = std::move(images);
    service_.Ready(std::move(service));
  });
}

AccountsResult Mailbox::Accounts() const {
  AccountsResult result;
  auto [ctx, cancel] = service_.Deadline(deadlines_.Accounts);
  auto service = service_.Enter(ctx);
  if (!service) {
    result.Error = MailboxFailureOf(service.error());
  } else {
    // Set before the service answers, so a failed account query still tells the page the mode; it
    // stays empty only when the gate was not passed.
    result.Mode = mode_;
    if (auto accounts = (*service)->Accounts(ctx)) {
      result.Data = std::move(*accounts);
    } else {
      result.Error = MailboxFailureOf(accounts.error());
    }
  }
  cancel();
  return result;
}

PageResult Mailbox::List(const mail::ListRequest& request) const {
  // The lambda can hold `request` by reference because Run calls it before returning. The methods
  // below rely on the same thing.
  return Run<PageResult>(
      service_, deadlines_.List,
      [&](const mail::Service& s, const Context& ctx) { return s.List(ctx, request); });
}

CountsResult Mailbox::Counts(const mail::ListRequest& request) const {
  return Run<CountsResult>(
      service_, deadlines_.Counts,
      [&](const mail::Service& s, const Context& ctx) { return s.Counts(ctx, request); });
}

MessageResult Mailbox::Get(const mail::MessageKey& key) const {
  return Run<MessageResult>(
      service_, deadlines_.Get,
      [&](const mail::Service& s, const Context& ctx) { return s.Get(ctx, key); });
}

MessageResult Mailbox::Update(const mail::UpdateRequest& request) const {
  return Run<MessageResult>(
      service_, deadlines_.Update,
      [&](const mail::Service& s, const Context& ctx) { return s.Update(ctx, request); });
}

ImageResult Mailbox::LoadImage(const mail::ImageRequest& request) const {
  ImageResult result;
  auto [ctx, cancel] = service_.Deadline(deadlines_.LoadImage);
  // Pass yields no service, as the loader alone does the work. This test has to come before the
  // null check, since images_ may be read only once the gate is passed.
  if (Error err = service_.Pass(ctx)) {
    result.Error = MailboxFailureOf(err);
  } else if (!images_) {
    result.Error = MailboxFailureOf(kNotFound);
  } else if (auto image = images_->Load(ctx, request)) {
    result.Data = std::move(*image);
  } else {
    // The loader's error is dropped, so the page sees one code for each failed load: a load that
    // runs out of time gives IMAGE_UNAVAILABLE, not CANCELED.
    result.Error = ImageUnavailableFailure();
  }
  cancel();
  return result;
}

void Mailbox::Register(DispatchTable& table) const {
  // Accounts takes no argument, so its handler ignores the JSON and has no decoding failure to
  // report.
  table.Register(
      "Mailbox", "Accounts", [this](const Json&) { return Dump(ToJson(Accounts())); },
      FailedWith<AccountsResult>());
  table.Register("Mailbox", "List",
                 WithArgument<PageResult, mail::ListRequest>(*this, &Mailbox::List),
                 FailedWith<PageResult>());
  table.Register("Mailbox", "Counts",
                 WithArgument<CountsResult, mail::ListRequest>(*this, &Mailbox::Counts),
                 FailedWith<CountsResult>());
  table.Register("Mailbox", "Get",
                 WithArgument<MessageResult, mail::MessageKey>(*this, &Mailbox::Get),
                 FailedWith<MessageResult>());
  table.Register("Mailbox", "Update",
                 WithArgument<MessageResult, mail::UpdateRequest>(*this, &Mailbox::Update),
                 FailedWith<MessageResult>());
  table.Register("Mailbox", "LoadImage",
                 WithArgument<ImageResult, mail::ImageRequest>(*this, &Mailbox::LoadImage),
                 FailedWith<ImageResult>());
}

Json ToJson(const AccountsResult& result) {
  Json j = Envelope(result.Data ? json::ToValue(*result.Data) : Json(nullptr), result.Error);
  // Added beside the envelope's own fields and present on failure too, as an empty string if the
  // gate was not passed.
  j["mode"] = result.Mode;
  return j;
}

// Data is a plain record, so a failure sends a zero page and not null. The page must look at the
// error before trusting an empty list; counts and messages work the same way.
Json ToJson(const PageResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}
Json ToJson(const CountsResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}
Json ToJson(const MessageResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}
Json ToJson(const ImageResult& result) {
  return Envelope(Json(result.Data), result.Error);
}

}  // namespace quorvel::bridge
