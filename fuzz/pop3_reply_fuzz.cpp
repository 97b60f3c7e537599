// Fuzzes what the POP3 client reads from a server: the bytes arrive in
// chunks of a size the first byte picks and are read as the client reads
// them (status lines, a UIDL listing, LIST scan lines, multi-line content
// with dot-stuffing). A status line never holds a line end or passes the
// bound; kept content never passes its limit and ends every line with LF;
// an accepted listing is sorted, unique and within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "adapters/providers/pop3/reader.h"
#include "adapters/providers/pop3/response.h"
#include "core/error.h"
#include "modules/accounts/pop_repository.h"

namespace {

using namespace quorvel;
using namespace quorvel::pop3;

constexpr Code kEnd{"end of input"};
constexpr std::size_t kLimit = 4096;
constexpr std::size_t kReadLimit = 16384;

void CheckListing(std::vector<Entry> entries) {
  std::set<std::string> uids;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.number < 1 || e.number > kMaxMessageNumber) std::abort();
    if (i > 0 && entries[i - 1].number >= e.number) std::abort();
    if (!accounts::ValidPOPUID(e.uid) || !uids.insert(e.uid).second) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Reader reader([&](const Context&, std::size_t maxBytes) -> Result<std::string> {
    if (rest.empty()) return Error(kEnd);
    const std::size_t n = std::min({chunk, maxBytes, rest.size()});
    std::string piece(rest.substr(0, n));
    rest.remove_prefix(n);
    return piece;
  });
  const Context ctx = Context::Background();

  // A status line, then a listing up to ".", then multi-line content.
  auto status = reader.Line(ctx);
  if (!status) return 0;
  if (status->size() + 2 > kMaxLine || status->find('\n') != std::string::npos) std::abort();
  if (auto ok = OkText(*status)) {
    (void)ListedSize(*ok, 1);
  } else {
    (void)ErrorCode(*status);
  }
  Listing listing;
  for (;;) {
    auto line = reader.Line(ctx);
    if (!line) return 0;
    if (line->size() + 2 > kMaxLine) std::abort();
    if (*line == ".") break;
    if (listing.Add(*line)) break;
  }
  CheckListing(std::move(listing).Sorted());

  std::string partial;
  auto block = reader.Content(ctx, kLimit, kReadLimit, &partial);
  const std::string& kept = block ? block->data : partial;
  if (kept.size() > kLimit) std::abort();
  if (!kept.empty() && kept.back() != '\n') std::abort();
  return 0;
}
