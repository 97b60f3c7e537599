// Streamed transfer decoding of an attachment as FetchPart does it: 64 KiB
// pieces of a base64 or quoted-printable body through GMime's filters, up to
// the 20 MiB decoded bound.
#include <benchmark/benchmark.h>

#include <string>

#include "adapters/mime/transfer_decoder.h"
#include "core/crypto.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string Payload(std::size_t bytes) {
  std::string out(bytes, '\0');
  // The division shifts the pattern by one every 97 bytes; without it the payload would repeat
  // every 256. At i = 97 the sum is 12707 + 1, which leaves 164.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 131 + i / 97) & 0xff);
  return out;
}

std::string Base64Body(std::size_t bytes) {
  std::string encoded = quorvel::Base64Encode(Payload(bytes));
  std::string body;
  for (std::size_t i = 0; i < encoded.size(); i += 76) body += encoded.substr(i, 76) + "\r\n";
  return body;
}

// Every byte as =XX, the worst case quoted-printable brings.
std::string QuotedBody(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string payload = Payload(bytes);
  std::string body;
  std::size_t line = 0;
  for (unsigned char c : payload) {
    body += '=';
    body += kHex[c >> 4];
    body += kHex[c & 15];
    // 24 escaped bytes fill 72 characters, then a soft break follows, so lines stay within the
    // limit of 76. Each byte costs 3.125 characters on average: 8 MiB become 25 MiB.
    if ((line += 3) >= 72) body += "=\r\n", line = 0;
  }
  return body;
}

void Decode(benchmark::State& state, const std::string& encoding, const std::string& body) {
  for (auto _ : state) {
    auto decoder = quorvel::mime::TransferDecoder::For(encoding);
    std::string out;
    // Room for the largest payload up front, so that growing the string does not add to the
    // decoding time.
    out.reserve(20 << 20);
    // Pieces do not end where lines do: 65,536 is 840 base64 lines of 78 bytes plus 16. The
    // decoder therefore has to carry its state from one Feed to the next, and Finish has to come
    // after the last piece.
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      (void)decoder->Feed(std::string_view(body).substr(at, kPiece), out);
    }
    decoder->Finish(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_TransferDecode_Base64_20MiB(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the body is built just once.
  static const std::string body = Base64Body(20 << 20);
  Decode(state, "base64", body);
}
BENCHMARK(BM_TransferDecode_Base64_20MiB)->Unit(benchmark::kMillisecond);

void BM_TransferDecode_QuotedPrintable_8MiB(benchmark::State& state) {
  static const std::string body = QuotedBody(8 << 20);
  Decode(state, "quoted-printable", body);
}
BENCHMARK(BM_TransferDecode_QuotedPrintable_8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
