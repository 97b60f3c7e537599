/*
 * Turns a delivery into the bytes of one mail message and its list of envelope recipients. encode
 * validates and parses everything first, then appends header fields and body to a single string in
 * the order they go out. Header values pass through the word and folding functions of
 * header_writer; body text passes through NormalizeLineEnds and then AppendQuotedPrintable. With
 * attachments, mixedBody takes over from the Content-Type field to the closing boundary. An error
 * returns early and the partly built result is dropped.
 */
#include "adapters/providers/smtp/compose.h"

#include <set>

#include "adapters/providers/smtp/header_writer.h"
#include "adapters/providers/smtp/quoted_printable.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/validation.h"

namespace quorvel::smtp {
namespace {

// 30 random bytes give 60 hex digits, within the 70 characters RFC 2046 allows a boundary.
constexpr std::size_t kBoundaryBytes = 30;

void AppendAddressList(std::string& out, std::string_view name,
                       const std::vector<outgoing::Mailbox>& list) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first word follows "Name: ", the others a continuation's space.
    const std::size_t lead = i == 0 ? name.size() + 2 : 1;
    std::vector<std::string> mailbox =
        MailboxWords(list[i].Name, list[i].Address, kFoldWidth - lead);
    for (std::size_t w = 0; w < mailbox.size(); ++w) {
      words.push_back({std::move(mailbox[w]), i > 0 && w == 0});
    }
    // The comma joins the mailbox's last word so that a fold cannot part them. MailboxWords
    // returns at least the address word, so back() exists.
    if (i + 1 < list.size()) words.back().text += ',';
  }
  AppendFolded(out, name, words);
}

// Builds References from the valid ids of the answered message plus its own id, which the caller
// has checked. With 25 valid ones, the first 5 are erased and 21 ids are written, the answered one
// last.
void AppendReplyHeaders(std::string& out, const mail::ReplyHeaders& reply) {
  std::vector<std::string> inherited;
  for (const std::string& id : reply.References.value_or(std::vector<std::string>{})) {
    if (outgoing::ValidMessageID(id)) inherited.push_back(id);
  }
  if (inherited.size() > kMaxInheritedReferences) {
    inherited.erase(inherited.begin(),
                    inherited.end() - static_cast<std::ptrdiff_t>(kMaxInheritedReferences));
  }
  inherited.push_back(reply.MessageID);
  out += "In-Reply-To: " + reply.MessageID + "\r\n";
  std::vector<Word> words;
  for (std::size_t i = 0; i < inherited.size(); ++i) words.push_back({inherited[i], i > 0});
  AppendFolded(out, "References", words);
}

// CR and CRLF must become LF first, since AppendQuotedPrintable takes LF alone as a line break and
// would write a CR as =0D.
void AppendTextBody(std::string& out, std::string_view body) {
  AppendQuotedPrintable(out, NormalizeLineEnds(body));
}

// The key under which a recipient is listed once: RFC 5321 §2.4 leaves the
// local part's case to the receiving host, the domain is case-insensitive.
std::string EnvelopeKey(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, at + 1)) + utf8::AsciiLower(address.substr(at + 1));
}

}  // namespace

Error mixedBody(std::string& out, const outgoing::Delivery& delivery) {
  if (delivery.Attachments.size() > kMaxAttachments) return attachments::kAttachmentTooLarge;
  auto random = RandomBytes(kBoundaryBytes);
  if (!random) return random.error();
  const std::string boundary = HexEncode(*random);
  // The boundary needs no quotes; the line folds before it (100 characters).
  AppendFolded(out, "Content-Type", {{"multipart/mixed;"}, {"boundary=" + boundary}});
  // This blank line ends the message header, so every other field must already be in `out`.
  out += "\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
  AppendTextBody(out, delivery.Draft.Body);
  std::size_t total = 0;
  for (const attachments::Content& file : delivery.Attachments) {
    total += file.Data.size();
    // Checked before this file is encoded; exactly 20971520 bytes in all still pass.
    if (total > kMaxAttachmentBytes) return attachments::kAttachmentTooLarge;
    // The leading CRLF belongs to the boundary, so a text body without a final line end gains
    // none.
    out += "\r\n--" + boundary + "\r\n";
    std::vector<Word> disposition{{"attachment;"}};
    std::vector<std::string> parameter = FileNameParameter(attachments::SafeName(file.File.Name));
    for (std::size_t i = 0; i < parameter.size(); ++i) {
      disposition.push_back({parameter[i] + (i + 1 < parameter.size() ? ";" : ""), i > 0});
    }
    AppendFolded(out, "Content-Disposition", disposition);
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Type: application/octet-stream\r\n\r\n";
    const std::string encoded = Base64Encode(file.Data);
    // append stops at the end of the string: 100 bytes encode to 136 characters, written as 76 and
    // 60. An empty file writes no line.
    for (std::size_t i = 0; i < encoded.size(); i += kBase64Line) {
      out.append(encoded, i, kBase64Line);
      out += "\r\n";
    }
  }
  out += "\r\n--" + boundary + "--\r\n";
  return {};
}

Result<Composed> encode(const outgoing::AddressParser& parser, const outgoing::Delivery& delivery,
                        SystemTime now) {
  const outgoing::Draft& draft = delivery.Draft;
  if (Error err = outgoing::Validate(parser, true, draft)) return err;
  if (!outgoing::ValidMessageID(draft.MessageID)) return outgoing::kOutgoingInvalid;
  auto from = outgoing::Addresses(parser, delivery.Account.Email);
  if (!from || from->size() != 1) return outgoing::kOutgoingInvalid;
  auto to = outgoing::Addresses(parser, draft.To);
  if (!to) return to.error();
  auto cc = outgoing::Addresses(parser, draft.CC);
  if (!cc) return cc.error();
  auto bcc = outgoing::Addresses(parser, draft.BCC);
  if (!bcc) return bcc.error();

  Composed composed;
  std::string& out = composed.Bytes;
  std::vector<Word> fromWords;
  for (std::string& word : MailboxWords(delivery.Account.Name, from->front().Address,
                                        kFoldWidth - std::string_view("From: ").size())) {
    fromWords.push_back({std::move(word)});
  }
  AppendFolded(out, "From", fromWords);
  const std::vector<std::string> subject =
      SubjectWords(draft.Subject, kFoldWidth - std::string_view("Subject: ").size());
  // An encoded subject cannot equal the draft's, which then holds a character outside printable
  // ASCII, so equality means it was left as typed. AppendUnstructured can fold at its spaces;
  // AppendFolded would keep this one word whole.
  if (subject.size() == 1 && subject.front() == draft.Subject) {
    AppendUnstructured(out, "Subject", draft.Subject);
  } else {
    std::vector<Word> words;
    for (const std::string& word : subject) words.push_back({word});
    AppendFolded(out, "Subject", words);
  }
  out += "Date: " + FormatDate(now) + "\r\n";
  out += "Message-ID: " + draft.MessageID + "\r\n";
  if (!to->empty()) AppendAddressList(out, "To", *to);
  if (!cc->empty()) AppendAddressList(out, "Cc", *cc);
  if (delivery.Reply && outgoing::ValidMessageID(delivery.Reply->MessageID)) {
    AppendReplyHeaders(out, *delivery.Reply);
  }
  out += "MIME-Version: 1.0\r\n";
  if (delivery.Attachments.empty()) {
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    AppendTextBody(out, draft.Body);
  } else if (Error err = mixedBody(out, delivery)) {
    return err;
  }

  // Bcc addresses go only into this list, not into a header field. The first spelling met, in To,
  // Cc, Bcc order, is the one kept.
  std::set<std::string> seen;
  for (const auto* list : {&*to, &*cc, &*bcc}) {
    for (const outgoing::Mailbox& mailbox : *list) {
      if (seen.insert(EnvelopeKey(mailbox.Address)).second) {
        composed.Recipients.push_back(mailbox.Address);
      }
    }
  }
  return composed;
}

}  // namespace quorvel::smtp
