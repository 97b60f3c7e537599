// Streaming Content-Transfer-Encoding decoding (RFC 2045 §6) with GMime's
// base64 and quoted-printable filters: encoded pieces in, decoded bytes out,
// never more held than one piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::mime {

class TransferDecoder {
 public:
  // "", "7bit", "8bit", "binary" (as is), "base64" or "quoted-printable",
  // in lower case; MESSAGE_INVALID for any other encoding.
  static Result<TransferDecoder> For(std::string_view encoding);
  TransferDecoder(TransferDecoder&&) noexcept;
  TransferDecoder& operator=(TransferDecoder&&) noexcept;
  ~TransferDecoder();

  // Appends what `piece` decodes to; MESSAGE_INVALID for a byte that base64
  // does not allow (GMime would skip it silently).
  Error Feed(std::string_view piece, std::string& out);
  // Appends what the decoder still holds at the end of the input.
  void Finish(std::string& out);

 private:
  struct State;
  explicit TransferDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::mime
