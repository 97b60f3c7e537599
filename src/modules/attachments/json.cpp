/*
 * Writes and reads the JSON form of a File, with the same keys in both directions.
 */
#include "modules/attachments/json.h"

#include "core/json.h"

namespace quorvel::attachments {
namespace {

// A metadata row is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxFileJSON = 65536;

}  // namespace

std::string FileJSON(const File& file) {
  json::ObjectWriter w;
  w.Field("id", file.ID)
      .Field("name", file.Name)
      .Field("type", file.Type)
      .Field("bytes", file.Bytes)
      .Field("cached", file.Cached)
      .FieldOmitEmpty("encoding", file.Encoding);
  return w.Dump();
}

// The Get calls are chained without a check in between; an error they meet comes out of Finish, so
// file must not be used before that. A text over kMaxFileJSON is refused by Parse.
Result<File> ParseFileJSON(std::string_view text) {
  auto reader = json::Parse(text, kMaxFileJSON, json::Mode::Lenient);
  if (!reader) return reader.error();
  File file;
  reader->Get("id", file.ID)
      .Get("name", file.Name)
      .Get("type", file.Type)
      .Get("bytes", file.Bytes)
      .Get("cached", file.Cached)
      .Get("encoding", file.Encoding);
  if (Error err = reader->Finish()) return err;
  return file;
}

}  // namespace quorvel::attachments
