/*
 * Decodes a body piece by piece, either passing bytes through or running them through a GMime
 * filter. For picks the mode and creates the filter, Feed is called for each piece in order, and
 * Finish once after the last. The filter carries partial groups from one Feed to the next, so a
 * decoder serves one body only.
 */
#include "adapters/mime/transfer_decoder.h"

#include <gmime/gmime.h>

#include <array>
#include <string_view>

#include "core/codes.h"

namespace quorvel::mime {
namespace {

// The bytes a base64 body may hold (RFC 2045 §6.8): the alphabet, padding
// and line breaks; a table, as every body byte passes through it.
constexpr std::array<bool, 256> kBase64Bytes = [] {
  std::array<bool, 256> table{};
  // The unsigned loop variable keeps the index within 0 to 255.
  for (unsigned char c : std::string_view(
           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n \t")) {
    table[c] = true;
  }
  return table;
}();

}  // namespace

// Holds the one reference to the filter and drops it on destruction. A copy would release it
// twice, so State is passed on only by moving its unique_ptr.
struct TransferDecoder::State {
  GMimeFilter* filter = nullptr;  // null: the bytes are taken as they are
  bool base64 = false;
  ~State() {
    if (filter) g_object_unref(filter);
  }
};

TransferDecoder::TransferDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
TransferDecoder::TransferDecoder(TransferDecoder&&) noexcept = default;
TransferDecoder& TransferDecoder::operator=(TransferDecoder&&) noexcept = default;
TransferDecoder::~TransferDecoder() = default;

Result<TransferDecoder> TransferDecoder::For(std::string_view encoding) {
  auto state = std::make_unique<State>();
  if (encoding == "base64") {
    state->filter = g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_BASE64, FALSE);
    state->base64 = true;
  } else if (encoding == "quoted-printable") {
    state->filter = g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, FALSE);
  } else if (!encoding.empty() && encoding != "7bit" && encoding != "8bit" &&
             encoding != "binary") {
    return kMessageInvalid;
  }
  return TransferDecoder(std::move(state));
}

Error TransferDecoder::Feed(std::string_view piece, std::string& out) {
  if (!state_->filter) {
    out.append(piece);
    return {};
  }
  if (state_->base64) {
    // The whole piece is checked before the filter sees it, so a refused piece leaves both out and
    // the filter's state untouched.
    for (char c : piece) {
      if (!kBase64Bytes[static_cast<unsigned char>(c)]) return kMessageInvalid;
    }
  }
  if (piece.empty()) return {};
  char* decoded = nullptr;
  size_t length = 0;
  size_t prespace = 0;
  // The filter reads the input only; its signature predates const.
  g_mime_filter_filter(state_->filter, const_cast<char*>(piece.data()), piece.size(), 0, &decoded,
                       &length, &prespace);
  // decoded points into the filter's own buffer, so it is copied before the next call. The split
  // pieces "QU" and "JD" together give "ABC".
  out.append(decoded, length);
  return {};
}

void TransferDecoder::Finish(std::string& out) {
  if (!state_->filter) return;
  char* decoded = nullptr;
  size_t length = 0;
  size_t prespace = 0;
  // Gives the filter a valid pointer for its zero-length input.
  char none = 0;
  g_mime_filter_complete(state_->filter, &none, 0, 0, &decoded, &length, &prespace);
  out.append(decoded, length);
}

}  // namespace quorvel::mime
