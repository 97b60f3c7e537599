#include "adapters/mime/reader.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "adapters/mime/params.h"
#include "adapters/mime/prescan.h"
#include "core/codes.h"
#include "core/utf8.h"

namespace quorvel::mime {
namespace {

// GMime's decoding streams hand out about 4 KiB per read; a larger buffer would
// only spread each read over more of the stack.
constexpr std::size_t kReadChunk = 8192;

void InitGMime() {
  static const bool initialized = [] {
    g_mime_init();
    return true;
  }();
  (void)initialized;
}

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ParserOptionsFree {
  void operator()(GMimeParserOptions* p) const { g_mime_parser_options_free(p); }
};

// GMime reports structural damage through warnings; these make the message
// unreadable for us (the nesting overflow is an attack on the parser).
bool IsFatalWarning(GMimeParserWarning code) {
  switch (code) {
    case GMIME_CRIT_NESTING_OVERFLOW:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
    case GMIME_WARN_MALFORMED_MULTIPART:
    case GMIME_WARN_TRUNCATED_MESSAGE:
      return true;
    default:
      return false;
  }
}

void OnWarning(gint64, GMimeParserWarning code, const gchar*, gpointer userData) {
  if (IsFatalWarning(code)) *static_cast<bool*>(userData) = true;
}

std::string RawHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list) return {};
  GMimeHeader* header = g_mime_header_list_get_header(list, name);
  if (!header) return {};
  const char* raw = g_mime_header_get_raw_value(header);
  return raw ? std::string(raw) : std::string();
}

std::string MediaType(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "text/plain";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  if (!media || !sub || !*media || !*sub) return "text/plain";
  return utf8::AsciiLower(std::string(media) + "/" + sub);
}

LeafPart Describe(GMimeObject* object) {
  LeafPart part;
  part.handle = object;
  part.mediaType = MediaType(object);
  HeaderParams type = ParseParams(RawHeader(object, "Content-Type"));
  std::string dispositionRaw = RawHeader(object, "Content-Disposition");
  HeaderParams disposition = ParseParams(dispositionRaw);
  part.disposition = disposition.value;
  part.contentID = RawHeader(object, "Content-ID");
  if (auto it = type.params.find("charset"); it != type.params.end()) part.charset = it->second;
  if (auto it = disposition.params.find("filename"); it != disposition.params.end()) {
    part.fileName = it->second;
  }
  if (part.fileName.empty()) {
    if (auto it = type.params.find("name"); it != type.params.end()) part.fileName = it->second;
  }
  return part;
}

// Feeds the decoded body to `sink` in chunks until `limit` bytes or the end.
template <class Sink>
void Stream(GMimeObject* object, std::size_t limit, Sink&& sink) {
  if (GMIME_IS_MESSAGE_PART(object)) {
    // An attached message is handed out as written (RFC 2046 §5.2.1 forbids
    // a transfer encoding other than 7bit, 8bit or binary).
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!inner) return;
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    std::size_t n = std::min<std::size_t>(bytes->len, limit);
    sink(reinterpret_cast<const char*>(bytes->data), n);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (!content) return;
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (!source) return;
  g_mime_stream_reset(source);
  // 7bit, 8bit and binary bodies are read as they are stored; only a transfer
  // encoding needs a decoding stream in between.
  Ref<GMimeStream> filtered;
  GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
      encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    filtered.reset(g_mime_stream_filter_new(source));
    Ref<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
  }
  GMimeStream* from = filtered ? filtered.get() : source;
  std::size_t total = 0;
  char buffer[kReadChunk];
  while (total < limit) {
    std::size_t want = std::min(sizeof buffer, limit - total);
    ssize_t n = g_mime_stream_read(from, buffer, want);
    if (n <= 0) break;
    sink(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
}

void FreeArrayStruct(gpointer array, GObject*) {
  // FALSE: the bytes are the caller's; only GLib's array record goes.
  (void)g_byte_array_free(static_cast<GByteArray*>(array), FALSE);
}

// A memory stream over the caller's bytes, read in place: the stream does not
// own its array, and the array record (not the bytes) is released when the
// last holder of the stream, the message's content, lets it go. GMime's own
// constructor would copy the whole message first.
GMimeStream* InPlaceStream(std::string_view raw) {
  auto* data = reinterpret_cast<guint8*>(const_cast<char*>(raw.data()));
  GByteArray* array = g_byte_array_new_take(data, raw.size());
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  g_object_weak_ref(G_OBJECT(stream), FreeArrayStruct, array);
  return stream;
}

}  // namespace

bool LeafPart::IsImageWithID() const {
  return mediaType.compare(0, 6, "image/") == 0 && !utf8::Trim(contentID).empty();
}

PartFacts LeafPart::Facts() const {
  return {mediaType, disposition, !fileName.empty(), !utf8::Trim(contentID).empty()};
}

struct MimeReader::State {
  Ref<GMimeMessage> message;
};

MimeReader::MimeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MimeReader::MimeReader(MimeReader&&) noexcept = default;
MimeReader& MimeReader::operator=(MimeReader&&) noexcept = default;
MimeReader::~MimeReader() = default;

Result<MimeReader> MimeReader::Open(std::string_view raw) {
  if (!WithinEntityBound(raw)) return kMessageInvalid;
  InitGMime();
  Ref<GMimeStream> stream(InPlaceStream(raw));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(g_mime_parser_options_new());
  bool broken = false;
  g_mime_parser_options_set_warning_callback(options.get(), OnWarning, &broken);
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
  if (!message || broken) return kMessageInvalid;
  auto state = std::make_unique<State>();
  state->message = std::move(message);
  return MimeReader(std::move(state));
}

Result<std::vector<LeafPart>> MimeReader::Leaves() const {
  std::vector<LeafPart> leaves;
  GMimeObject* root = g_mime_message_get_mime_part(state_->message.get());
  if (!root) return leaves;
  // Depth first, in document order, without recursion.
  std::vector<GMimeObject*> stack{root};
  while (!stack.empty()) {
    GMimeObject* object = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        stack.push_back(g_mime_multipart_get_part(multipart, i));
      }
      continue;
    }
    if (leaves.size() == kMaxLeafParts) return kMessageInvalid;
    leaves.push_back(Describe(object));
  }
  return leaves;
}

std::string MimeReader::Read(const LeafPart& part, std::size_t limit) const {
  std::string out;
  Stream(static_cast<GMimeObject*>(const_cast<void*>(part.handle)), limit,
         [&out](const char* data, std::size_t n) { out.append(data, n); });
  return out;
}

std::size_t MimeReader::Count(const LeafPart& part, std::size_t limit) const {
  auto* object = static_cast<GMimeObject*>(const_cast<void*>(part.handle));
  if (GMIME_IS_PART(object)) {
    // Decoded on the write side into a stream that keeps nothing: the decoder's
    // output is counted where it lies instead of being copied out first. The
    // part is decoded to its end; the raw message bounds that work.
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return 0;
    Ref<GMimeStream> sink(g_mime_stream_null_new());
    g_mime_data_wrapper_write_to_stream(content, sink.get());
    return std::min<std::size_t>(GMIME_STREAM_NULL(sink.get())->written, limit);
  }
  std::size_t total = 0;
  Stream(object, limit, [&total](const char*, std::size_t n) { total += n; });
  return total;
}

}  // namespace quorvel::mime
