// Fuzzes the readers of the relay's message answers (page, detail, send) and
// the mapping of each listed message: any bytes are refused or give messages
// whose texts are valid UTF-8 within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "modules/relay/remote_message.h"

namespace {

using namespace quorvel;

void check(const relay::RemoteMessage& remote, bool withContent) {
  auto m = relay::MapMessage(remote, "0f8fad5b-d9cb-469f-a165-70867728950e", remote.Mailbox,
                             withContent);
  if (!m) return;
  if (!m->ID.starts_with("remote-") || m->ReceivedAt.size() != 20 ||
      utf8::CountCodePoints(m->Sender) > 100 || utf8::CountCodePoints(m->Preview) > 160 ||
      !utf8::IsValid(m->Sender) || !utf8::IsValid(m->Subject) || !utf8::IsValid(m->Preview) ||
      !utf8::IsValid(m->HTMLBody)) {
    __builtin_trap();
  }
  if (withContent && (!m->ReplyHeaders || m->ReplyHeaders->MessageID.size() > 512 ||
                      m->ReplyHeaders->References->size() > 20)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto page = relay::DecodePage(text)) {
    if (page->Messages.size() > relay::kMaxPageMessages) __builtin_trap();
    if (!relay::CheckPage(*page, "") && page->HasMore && page->NextCursor.empty()) __builtin_trap();
    for (const auto& remote : page->Messages) check(remote, false);
  }
  if (auto detail = relay::DecodeDetail(text)) {
    if (detail->Attachments.size() > relay::kMaxRemoteFiles + 1) __builtin_trap();
    check(*detail, true);
  }
  if (auto reader = json::Parse(text, relay::kMaxJSONAnswer, json::Mode::Lenient)) {
    relay::SendAnswer answer;
    relay::ReadSendAnswer(*reader, answer);
  }
  return 0;
}
