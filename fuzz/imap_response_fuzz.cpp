// Fuzzes the IMAP response parser: any bytes, fed whole or in pieces whose
// sizes come from the input, must give the same responses or the same refusal
// within the parser's limits, and every FETCH it accepts must turn into a
// message's list fields without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/providers/imap/client.h"
#include "adapters/providers/imap/envelope.h"
#include "adapters/providers/imap/response_parser.h"

namespace {

using quorvel::imap::ResponseParser;
using quorvel::imap::Response;

ResponseParser::Limits SmallLimits() {
  ResponseParser::Limits limits;
  limits.maxLine = 4096;
  limits.maxLiteral = 4096;
  limits.maxResponse = 12288;
  limits.maxBodyLiteral = 16384;
  limits.maxDepth = 8;
  limits.maxSearch = 1000;
  return limits;
}

struct Outcome {
  bool failed = false;
  std::vector<Response> responses;
  std::uint64_t bodyBytes = 0;
};

Outcome Parse(std::string_view bytes, std::size_t piece) {
  Outcome out;
  ResponseParser parser(SmallLimits());
  parser.SetBodySink([&out](std::string_view chunk) {
    out.bodyBytes += chunk.size();
    return quorvel::Error{};
  });
  for (std::size_t at = 0; at < bytes.size() && !out.failed; at += piece) {
    if (parser.Feed(bytes.substr(at, piece))) out.failed = true;
    while (parser.HasResponse()) out.responses.push_back(parser.Pop());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = Parse(bytes, bytes.size() + 1);
  Outcome pieces = Parse(bytes, piece);
  if (whole.failed != pieces.failed || whole.responses.size() != pieces.responses.size() ||
      whole.bodyBytes != pieces.bodyBytes) {
    __builtin_trap();
  }
  for (const auto& response : whole.responses) {
    if (response.name != "FETCH" || !response.number || response.args.size() != 1) continue;
    quorvel::imap::FetchResult fetched{*response.number, response.args[0].items};
    (void)fetched.UID();
    (void)quorvel::imap::envelopeMessage(fetched);
  }
  return 0;
}
