#include "adapters/providers/imap/attachment_structure.h"

#include <charconv>
#include <string>

#include "adapters/mime/encoded_words.h"
#include "adapters/mime/listing.h"
#include "adapters/mime/params.h"
#include "core/codes.h"
#include "core/utf8.h"
#include "modules/attachments/checks.h"

namespace quorvel::imap {
namespace {

constexpr std::size_t kMaxTypeLength = 80;

// Fields of a single-part body (RFC 3501 §9 body-type-1part): type, subtype,
// parameters, id, description, encoding, size; text parts then give their
// line count and message/rfc822 parts their envelope, body and line count
// before the extension data (md5, disposition, …).
enum : std::size_t {
  kType = 0,
  kSubtype = 1,
  kParams = 2,
  kID = 3,
  kEncoding = 5,
  kSize = 6,
  kBasicFields = 7,
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Text(const Value& v) {
  return v.IsList() ? std::string() : v.StringOrNil().value_or("");
}

// The raw value of `name` in a parameter list (name value name value …).
std::string RawParam(const Value& params, std::string_view name) {
  if (!params.IsList()) return {};
  for (std::size_t i = 0; i + 1 < params.items.size(); i += 2) {
    if (utf8::AsciiEqualFold(Text(params.items[i]), name)) return Text(params.items[i + 1]);
  }
  return {};
}

// The parameter list written once as a header value and read back by the
// MIME parameter parser, which joins RFC 2231 continuations and decodes their
// charsets; `name` of the result.
std::string DecodedParam(const Value& params, std::string_view name) {
  if (!params.IsList()) return {};
  std::string header = "x";
  for (std::size_t i = 0; i + 1 < params.items.size(); i += 2) {
    std::string key = Text(params.items[i]);
    // A name that is not a token would change how the rest is read.
    if (key.empty() || key.find_first_of(" \t\r\n;=\"()<>@,:\\/[]?") != std::string::npos) {
      continue;
    }
    header += "; " + key + "=\"";
    for (char c : Text(params.items[i + 1])) {
      if (c == '\r' || c == '\n') continue;
      if (c == '"' || c == '\\') header += '\\';
      header += c;
    }
    header += '"';
  }
  auto parsed = mime::ParseParams(header);
  auto found = parsed.params.find(std::string(name));
  return found == parsed.params.end() ? std::string() : found->second;
}

struct Walk {
  std::size_t visited = 0;
  std::vector<attachments::File> files;
};

std::string Join(const std::string& parent, std::size_t index) {
  return parent.empty() ? std::to_string(index) : parent + "." + std::to_string(index);
}

void ExamineLeaf(const Value& node, const std::string& path, Walk& walk) {
  const auto& f = node.items;
  if (f.size() < kBasicFields) return;
  std::string type = Lower(Text(f[kType]));
  std::string subtype = Lower(Text(f[kSubtype]));
  std::string mediaType = type + "/" + subtype;
  std::size_t extension = kBasicFields;
  if (type == "text") extension += 1;
  if (mediaType == "message/rfc822") extension += 3;
  // body-ext-1part: md5, then the disposition ("attachment" (params)) or NIL.
  const Value* disposition = nullptr;
  if (extension + 1 < f.size() && f[extension + 1].IsList() && !f[extension + 1].items.empty()) {
    disposition = &f[extension + 1];
  }
  std::string dispositionType = disposition ? Lower(Text(disposition->items[0])) : std::string();
  const Value* dispositionParams =
      disposition && disposition->items.size() > 1 ? &disposition->items[1] : nullptr;

  std::string name;
  if (dispositionParams) name = RawParam(*dispositionParams, "filename");
  if (name.empty()) name = RawParam(f[kParams], "name");
  if (disposition) {
    if (std::string decoded =
            DecodedParam(dispositionParams ? *dispositionParams : Value{}, "filename");
        !decoded.empty()) {
      name = decoded;
    }
  }
  if (name.empty()) name = DecodedParam(f[kParams], "name");

  mime::PartFacts facts{mediaType, dispositionType, !name.empty(),
                        !utf8::Trim(Text(f[kID])).empty()};
  if (!mime::IsListed(facts)) return;
  attachments::File file;
  file.ID = path;
  file.Name = attachments::SafeName(mime::DecodeHeader(name));
  file.Type = std::string(utf8::Clip(mediaType, kMaxTypeLength));
  file.Bytes = static_cast<std::int64_t>(f[kSize].Number64().value_or(0));
  file.Encoding = Lower(Text(f[kEncoding]));
  walk.files.push_back(std::move(file));
}

// Counts every node it is handed; examines (and descends into) only those
// within the node and depth bounds.
void Visit(const Value& node, const std::string& path, std::size_t depth, Walk& walk) {
  ++walk.visited;
  if (walk.visited > kMaxStructureNodes || depth > kMaxStructureDepth) return;
  if (!node.IsList() || node.items.empty()) return;
  if (node.items[0].IsList()) {
    // body-type-mpart: the children, then the subtype and extension data.
    std::size_t index = 0;
    for (const Value& child : node.items) {
      if (!child.IsList()) break;
      ++index;
      Visit(child, Join(path, index), depth + 1, walk);
    }
    return;
  }
  ExamineLeaf(node, path, walk);
}

}  // namespace

Result<std::vector<attachments::File>> StructureFiles(const Value& bodyStructure) {
  if (!bodyStructure.IsList() || bodyStructure.items.empty()) return kMessageInvalid;
  Walk walk;
  // The root of a multipart message has the empty path; a single-part
  // message's only part is section 1.
  if (bodyStructure.items[0].IsList()) {
    Visit(bodyStructure, "", 0, walk);
  } else {
    Visit(bodyStructure, "1", 1, walk);
  }
  if (walk.visited > kMaxStructureNodes || walk.files.size() > attachments::kMaxCatalogEntries) {
    return kMessageTooLarge;
  }
  return std::move(walk.files);
}

bool ValidSection(std::string_view section) {
  if (section.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = section.find('.', start);
    std::string_view piece =
        section.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || number < 1 ||
        number > kMaxSectionNumber) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace quorvel::imap
