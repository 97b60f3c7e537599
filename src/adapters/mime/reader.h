// The MIME reader: opens a message with GMime (after the structural pre-scan),
// lists its leaf parts depth first in document order with their media type,
// disposition, Content-ID, charset and decoded file name, and reads a part's
// transfer-decoded body through a byte limit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mime/listing.h"
#include "core/result.h"

namespace quorvel::mime {

inline constexpr std::size_t kMaxLeafParts = 200;

struct LeafPart {
  std::string mediaType;         // lower case, no parameters; "text/plain" by default
  std::string disposition;       // lower case, empty when none
  std::string contentID;         // the raw header value
  std::string charset;           // the raw charset parameter, empty when none
  std::string fileName;          // decoded; Content-Disposition filename, else Content-Type name
  const void* handle = nullptr;  // the reader's part

  bool IsText() const { return mediaType.compare(0, 5, "text/") == 0; }
  bool IsImageWithID() const;
  // The facts the listing rules of listing.h judge; views into this part.
  PartFacts Facts() const;
};

class MimeReader {
 public:
  // MESSAGE_INVALID when the pre-scan or GMime refuses the bytes, or GMime
  // reports a broken structure (nesting overflow, multipart without boundary
  // or parts, truncated input). The bytes are read in place, not copied: they
  // must stay alive and unchanged for the life of the reader.
  static Result<MimeReader> Open(std::string_view raw);

  MimeReader(MimeReader&&) noexcept;
  MimeReader& operator=(MimeReader&&) noexcept;
  ~MimeReader();

  // The leaf parts (message/rfc822 parts are leaves); MESSAGE_INVALID beyond
  // kMaxLeafParts.
  Result<std::vector<LeafPart>> Leaves() const;

  // The transfer-decoded body, at most `limit` bytes: pass the allowed size
  // plus one to detect an oversize part without buffering it.
  std::string Read(const LeafPart& part, std::size_t limit) const;
  // Counts the decoded bytes, at most `limit`, keeping none of them.
  std::size_t Count(const LeafPart& part, std::size_t limit) const;

  struct State;

 private:
  explicit MimeReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::mime
