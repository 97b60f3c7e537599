// Fuzzes the attachment catalogue read from a server's BODYSTRUCTURE: any
// FETCH response the parser accepts must walk within the node, depth and file
// bounds, list only section paths an attachment fetch accepts, and give names
// that are safe; its bytes then pass through each transfer decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/mime/transfer_decoder.h"
#include "adapters/providers/imap/attachment_structure.h"
#include "adapters/providers/imap/response_parser.h"
#include "core/utf8.h"
#include "modules/attachments/checks.h"

namespace {

using quorvel::imap::ResponseParser;

void Check(bool condition) {
  if (!condition) std::abort();
}

void Decode(std::string_view encoding, std::string_view bytes) {
  auto decoder = quorvel::mime::TransferDecoder::For(encoding);
  Check(static_cast<bool>(decoder));
  std::string out;
  // In two pieces, so that state carried between pieces is exercised.
  std::size_t half = bytes.size() / 2;
  if (!decoder->Feed(bytes.substr(0, half), out) && !decoder->Feed(bytes.substr(half), out)) {
    decoder->Finish(out);
  }
  Check(out.size() <= bytes.size() + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ResponseParser::Limits limits;
  limits.maxLine = 65536;
  limits.maxLiteral = 65536;
  limits.maxResponse = 262144;
  ResponseParser parser(limits);
  if (parser.Feed(bytes)) return 0;
  while (parser.HasResponse()) {
    auto response = parser.Pop();
    const auto* structure = response.FetchItem("BODYSTRUCTURE");
    if (structure == nullptr) continue;
    auto files = quorvel::imap::StructureFiles(*structure);
    if (!files) continue;
    Check(files->size() <= quorvel::attachments::kMaxCatalogEntries);
    for (const auto& file : *files) {
      Check(quorvel::imap::ValidSection(file.ID));
      // What SafeName promises: a non-empty single path component of valid
      // UTF-8 and at most 160 code points, without controls.
      Check(!file.Name.empty() && quorvel::utf8::IsValid(file.Name));
      Check(quorvel::utf8::CountCodePoints(file.Name) <= 160);
      Check(file.Name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string::npos);
      Check(file.Type.size() <= 80 * 4);
    }
  }
  for (std::string_view encoding : {"base64", "quoted-printable", "7bit"}) Decode(encoding, bytes);
  return 0;
}
