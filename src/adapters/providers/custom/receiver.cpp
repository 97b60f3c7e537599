/*
 * Routes receiving, attachment and check calls to the POP3 or IMAP receiver that fits the profile,
 * and combines the incoming and SMTP results for custom accounts. UsesPOP3 makes the choice afresh
 * from the profile it is given, so nothing about the protocol is remembered between calls.
 * Cursors, UIDs and callbacks are passed on untouched, which means a UID is interpreted by
 * whichever receiver the profile selects at that moment. SetUnread alone skips the choice.
 */
#include "adapters/providers/custom/receiver.h"

#include "modules/accounts/failure.h"
#include "modules/accounts/providers.h"

namespace quorvel::custom {
namespace {

bool IsUIDLRequired(const Error& err) {
  const auto* failure = err.As<accounts::CustomFailure>();
  // An error of another type gives null here and counts as a no.
  return failure != nullptr && failure->code() == "POP3_UIDL_REQUIRED";
}

}  // namespace

bool UsesPOP3(const accounts::Profile& profile) {
  // The match is exact and case-sensitive: an unset Custom, "imap" or even "POP3" leads to IMAP.
  return profile.Custom && profile.Custom->Protocol == "pop3";
}

Error Receiver::Check(const Context& ctx, const accounts::Profile& profile,
                      std::string_view secret) {
  Error incoming =
      UsesPOP3(profile) ? pop_->Check(ctx, profile, secret) : imap_->Check(ctx, profile, secret);
  // Other providers get the incoming result as it is, with its detailed reason and without an SMTP
  // check.
  if (profile.Provider != accounts::kCustom) return incoming;
  // Tested before the result is judged, so a cancelled check is not reported as
  // CUSTOM_INCOMING_FAILED; it also stops a passed check from going on to SMTP.
  if (Error err = ctx.Err()) return err;
  if (incoming) {
    if (IsUIDLRequired(incoming)) return incoming;
    return accounts::CustomFailure::New("CUSTOM_INCOMING_FAILED");
  }
  // The outgoing side is tested only once the incoming one has passed, so a
  // wrong incoming password never reaches the SMTP server.
  if (Error outgoing = sender_->Check(ctx, profile, secret)) {
    // A context that ended during the SMTP check says nothing about the account's settings, so its
    // error goes out instead of CUSTOM_SMTP_FAILED.
    if (Error err = ctx.Err()) return err;
    return accounts::CustomFailure::New("CUSTOM_SMTP_FAILED");
  }
  return {};
}

accounts::ReceiveOutcome Receiver::Receive(const Context& ctx, const accounts::Profile& profile,
                                           std::string_view secret, const accounts::Cursor& cursor,
                                           const Deliver& deliver, const Commit& commit,
                                           const AfterRun& afterRun) {
  if (UsesPOP3(profile)) {
    return pop_->Receive(ctx, profile, secret, cursor, deliver, commit, afterRun);
  }
  return imap_->Receive(ctx, profile, secret, cursor, deliver, commit, afterRun);
}

Result<mail::Message> Receiver::FetchContent(const Context& ctx, const accounts::Profile& profile,
                                             std::string_view secret, std::uint32_t uidValidity,
                                             std::uint32_t uid) {
  if (UsesPOP3(profile)) return pop_->FetchContent(ctx, profile, secret, uidValidity, uid);
  return imap_->FetchContent(ctx, profile, secret, uidValidity, uid);
}

Result<mail::ReplyHeaders> Receiver::FetchReplyHeaders(const Context& ctx,
                                                       const accounts::Profile& profile,
                                                       std::string_view secret,
                                                       std::uint32_t uidValidity,
                                                       std::uint32_t uid) {
  if (!UsesPOP3(profile)) return imap_->FetchReplyHeaders(ctx, profile, secret, uidValidity, uid);
  auto message = pop_->FetchContent(ctx, profile, secret, uidValidity, uid);
  if (!message) return message.error();
  // A message without reply headers yields an empty set, not an error; only a failed fetch is
  // passed on as one.
  return message->ReplyHeaders.value_or(mail::ReplyHeaders{});
}

Error Receiver::SetUnread(const Context& ctx, const accounts::Profile& profile,
                          std::string_view secret, std::uint32_t uidValidity, std::uint32_t uid,
                          bool unread) {
  return imap_->SetUnread(ctx, profile, secret, uidValidity, uid, unread);
}

Error Receiver::SyncReadStates(const Context& ctx, const accounts::Profile& profile,
                               std::string_view secret, const Pass& pass) {
  // The pass is not used for POP3, and the caller cannot tell this result from a completed sync.
  if (UsesPOP3(profile)) return {};
  return imap_->SyncReadStates(ctx, profile, secret, pass);
}

Result<std::vector<attachments::File>> Receiver::ListFiles(const Context& ctx,
                                                           const accounts::Profile& profile,
                                                           std::string_view secret,
                                                           std::uint32_t uidValidity,
                                                           std::uint32_t uid) {
  if (UsesPOP3(profile)) return pop_->ListFiles(ctx, profile, secret, uidValidity, uid);
  return imap_->ListFiles(ctx, profile, secret, uidValidity, uid);
}

Result<attachments::Content> Receiver::FetchFile(const Context& ctx,
                                                 const accounts::Profile& profile,
                                                 std::string_view secret, std::uint32_t uidValidity,
                                                 std::uint32_t uid, const attachments::File& file,
                                                 const attachments::Progress& progress) {
  // The file goes back to the protocol that listed it as long as the profile's choice is unchanged
  // between ListFiles and this call.
  if (UsesPOP3(profile)) {
    return pop_->FetchFile(ctx, profile, secret, uidValidity, uid, file, progress);
  }
  return imap_->FetchFile(ctx, profile, secret, uidValidity, uid, file, progress);
}

}  // namespace quorvel::custom
