// Fuzzes the decoders of iCloud's answers (setup, list, generate, the action
// results) and of a stored session. None may crash; a list never holds more
// entries than its bound plus one, and a generated address is trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/providers/icloud/answers.h"
#include "modules/icloud/json.h"

namespace {

using namespace quorvel::icloud;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)DecodeValidate(text);
  if (auto list = DecodeList(text); list && list->Aliases) {
    Require(list->Aliases->size() <= kMaxListedAliases + 1);
  }
  if (auto generated = DecodeGenerate(text); generated && !generated->Address.empty()) {
    Require(generated->Address.front() != ' ' && generated->Address.back() != ' ');
  }
  (void)DecodeSuccess(text);
  (void)DecodeSession(text);
  return 0;
}
