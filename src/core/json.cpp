/*
 * Parses JSON text under limits on size and nesting, reads the resulting tree through
 * ObjectReader, and builds output through ArrayWriter and ObjectWriter. Text passes a size check,
 * a UTF-8 check and a bracket scan before nlohmann parses it, and strict mode also refuses
 * repeated keys. Readers point into one parsed tree, nested ones sharing their parent's root, and
 * each keeps its first error; Finish returns that error and, in strict mode, first looks for keys
 * not marked as seen. Writers gather a tree that becomes text only in Dump.
 */
#include <algorithm>
#include <set>

#include "core/json_detail.h"
#include "core/utf8.h"

namespace quorvel::json {
namespace {

// Deepest nesting ParseText accepts: 64 brackets may be open at once, and opening a 65th is a
// SyntaxError.
constexpr int kMaxDepth = 64;

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the first top-level value ends, found by bracket matching outside
// strings, so that "two values in a row" is told apart from broken text, and
// how deeply its brackets nest on the way. `end` is npos when the value does
// not close (the parser then reports why).
struct FirstValue {
  std::size_t end = std::string_view::npos;
  int depth = 0;
};

// Tracks only bracket depth, not which bracket closes which, so "[}" counts as closed here and is
// left to the parser to refuse. For `{"a":1} 2` the end is 7, just past the brace; for `12 34` it
// is 2.
FirstValue ScanFirstValue(std::string_view text) {
  FirstValue value;
  std::size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  if (i == text.size()) return value;
  int depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        // The closing quote is the first one after an even run of
        // backslashes: each backslash pair is one escaped backslash.
        std::size_t close = i;
        for (;;) {
          close = text.find('"', close + 1);
          if (close == std::string_view::npos) return value;
          std::size_t backslashes = 0;
          while (text[close - 1 - backslashes] == '\\') ++backslashes;
          // In "a\"b" the inner quote follows one backslash, so the search goes on; in "a\\" the
          // last quote follows two and closes the string. The count stops at the opening quote at
          // the latest, so it can't run off the front.
          if (backslashes % 2 == 0) break;
        }
        i = close;
        if (depth == 0) {
          value.end = i + 1;
          return value;
        }
        break;
      }
      case '{':
      case '[':
        value.depth = std::max(value.depth, ++depth);
        break;
      case '}':
      case ']':
        // A stray closing bracket takes the depth to -1 and also ends the value, leaving the
        // parser to report it.
        if (--depth <= 0) {
          value.end = i + 1;
          return value;
        }
        break;
      default:
        // Ends a bare number or literal at top level; inside brackets these characters belong to
        // the value.
        if (depth == 0 && (IsJsonSpace(c) || c == ',' || c == ':')) {
          value.end = i;
          return value;
        }
        break;
    }
  }
  // A number or literal that runs to the end of the text has no closing character. With brackets
  // still open, end stays npos.
  if (depth == 0) value.end = text.size();
  return value;
}

// Thrown from the parser callback to stop at the first refused key or depth.
struct Refused {
  Error error;
};

}  // namespace

// ---- Writing ----

std::string Dump(const Ordered& value) {
  // Compact output, with non-ASCII text left as UTF-8. The replace handler matters because
  // nlohmann's default one throws on ill-formed UTF-8.
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Text is kept as given; Dump replaces each ill-formed subsequence with U+FFFD
// (the Unicode recommended practice), so that every writer shares one rule.
Ordered StringValue(std::string_view text) {
  return Ordered(std::string(text));
}

// Going through Dump adds the surrounding quotes and escapes quotes, backslashes and control
// characters, so a key can be put in an error message on one line.
std::string Quote(std::string_view text) {
  return Dump(StringValue(text));
}

namespace {
// Raw text is parsed rather than pasted in, so it can't break the surrounding document: empty or
// malformed text becomes null instead of throwing.
Ordered RawValue(const RawJSON& raw) {
  Ordered parsed = Ordered::parse(raw.text, nullptr, false);
  return parsed.is_discarded() ? Ordered() : parsed;
}
}  // namespace

ArrayWriter::ArrayWriter() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, since unique_ptr needs the full type to delete it.
ArrayWriter::~ArrayWriter() = default;
// The moved-from writer has no Impl left, and its other methods would dereference null; assign to
// it before using it again.
ArrayWriter::ArrayWriter(ArrayWriter&&) noexcept = default;
ArrayWriter& ArrayWriter::operator=(ArrayWriter&&) noexcept = default;

// Moves the nested tree in without copying it, so the passed writer no longer holds its content.
ArrayWriter& ArrayWriter::Add(ObjectWriter&& value) {
  impl_->value.push_back(std::move(value.impl().value));
  return *this;
}
ArrayWriter& ArrayWriter::Add(ArrayWriter&& value) {
  impl_->value.push_back(std::move(value.impl_->value));
  return *this;
}
bool ArrayWriter::empty() const {
  return impl_->value.empty();
}
std::size_t ArrayWriter::size() const {
  return impl_->value.size();
}
std::string ArrayWriter::Dump() const {
  return json::Dump(impl_->value);
}
void ArrayWriter::PushString(std::string_view value) {
  impl_->value.push_back(StringValue(value));
}
void ArrayWriter::PushBool(bool value) {
  impl_->value.push_back(value);
}
void ArrayWriter::PushInt(std::int64_t value) {
  impl_->value.push_back(value);
}
// Separate from PushInt so that values above the signed 64-bit maximum keep their value instead of
// turning negative.
void ArrayWriter::PushUint(std::uint64_t value) {
  impl_->value.push_back(value);
}
// NaN and infinity have no JSON form; nlohmann writes them as null.
void ArrayWriter::PushDouble(double value) {
  impl_->value.push_back(value);
}
void ArrayWriter::PushNull() {
  impl_->value.push_back(nullptr);
}
void ArrayWriter::PushRaw(const RawJSON& value) {
  impl_->value.push_back(RawValue(value));
}

ObjectWriter::ObjectWriter() : impl_(std::make_unique<Impl>()) {}
ObjectWriter::~ObjectWriter() = default;
ObjectWriter::ObjectWriter(ObjectWriter&&) noexcept = default;
ObjectWriter& ObjectWriter::operator=(ObjectWriter&&) noexcept = default;

// Assigns by key, so writing the same key again replaces the earlier value and the output never
// holds it twice. The Put methods work the same way.
ObjectWriter& ObjectWriter::Field(std::string_view key, ObjectWriter&& value) {
  impl_->value[std::string(key)] = std::move(value.impl_->value);
  return *this;
}
ObjectWriter& ObjectWriter::Field(std::string_view key, ArrayWriter&& value) {
  impl_->value[std::string(key)] = std::move(value.impl().value);
  return *this;
}
// An empty nested object leaves no trace of the key, not even null or {}.
ObjectWriter& ObjectWriter::FieldOmitEmpty(std::string_view key, ObjectWriter&& value) {
  if (!value.empty()) Field(key, std::move(value));
  return *this;
}
ObjectWriter& ObjectWriter::FieldOmitEmpty(std::string_view key, ArrayWriter&& value) {
  if (!value.empty()) Field(key, std::move(value));
  return *this;
}
bool ObjectWriter::empty() const {
  return impl_->value.empty();
}
std::string ObjectWriter::Dump() const {
  return json::Dump(impl_->value);
}
void ObjectWriter::PutString(std::string_view key, std::string_view value) {
  impl_->value[std::string(key)] = StringValue(value);
}
void ObjectWriter::PutBool(std::string_view key, bool value) {
  impl_->value[std::string(key)] = value;
}
void ObjectWriter::PutInt(std::string_view key, std::int64_t value) {
  impl_->value[std::string(key)] = value;
}
void ObjectWriter::PutUint(std::string_view key, std::uint64_t value) {
  impl_->value[std::string(key)] = value;
}
void ObjectWriter::PutDouble(std::string_view key, double value) {
  impl_->value[std::string(key)] = value;
}
// Writes the key with an explicit null, which ObjectReader's IsNull tells apart from a missing key
// while Has does not.
void ObjectWriter::PutNull(std::string_view key) {
  impl_->value[std::string(key)] = nullptr;
}
void ObjectWriter::PutRaw(std::string_view key, const RawJSON& value) {
  impl_->value[std::string(key)] = RawValue(value);
}

// ---- Parsing ----

namespace {

// ParseValue's checks after the size and UTF-8 ones, on valid UTF-8.
Result<Ordered> ParseText(std::string_view text, Mode mode) {
  const FirstValue first = ScanFirstValue(text);
  const std::size_t end = first.end;
  if (end != std::string_view::npos) {
    for (std::size_t i = end; i < text.size(); ++i) {
      // Only white space may follow the first value: `{} {}` gives TrailingData, while `{x} {}`
      // gives SyntaxError because the first part doesn't parse by itself.
      if (!IsJsonSpace(text[i])) {
        // Broken text before the second value is still a syntax error.
        auto first = Ordered::parse(text.substr(0, end), nullptr, false);
        if (first.is_discarded()) return SyntaxError;
        return TrailingData;
      }
    }
  }
  // A lenient parse refuses only nesting beyond the bound; a value that closes
  // within it is parsed without the per-event callback, which costs about as
  // much as the parse itself on short records.
  if (mode == Mode::Lenient && end != std::string_view::npos && first.depth <= kMaxDepth) {
    try {
      return Ordered::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return Wrap(e.what(), SyntaxError);
    }
  }
  // A stack with one key set per open object, used in strict mode only. Arrays push nothing, so
  // back() is the innermost object even inside an array, and the same key may appear in different
  // objects.
  std::vector<std::set<std::string, std::less<>>> keysPerObject;
  auto callback = [&](int depth, Ordered::parse_event_t event, Ordered& parsed) {
    switch (event) {
      case Ordered::parse_event_t::object_start:
      case Ordered::parse_event_t::array_start:
        // The depth passed in starts at 0 for the outermost bracket, so 64 here is the 65th level.
        // This matches the scan, which counts from 1 and lets 64 through.
        if (depth >= kMaxDepth) throw Refused{Wrap("nesting too deep", SyntaxError)};
        if (event == Ordered::parse_event_t::object_start && mode == Mode::Strict) {
          keysPerObject.emplace_back();
        }
        break;
      case Ordered::parse_event_t::object_end:
        if (mode == Mode::Strict) keysPerObject.pop_back();
        break;
      case Ordered::parse_event_t::key:
        if (mode == Mode::Strict) {
          auto key = parsed.get<std::string>();
          if (!keysPerObject.back().insert(key).second) {
            throw Refused{Wrap("key " + Quote(key), DuplicateKey)};
          }
        }
        break;
      default:
        break;
    }
    // True keeps the value in the tree; nothing is filtered, only refused by throwing.
    return true;
  };
  try {
    return Ordered::parse(text, callback, true);
  } catch (const Refused& refused) {
    // Returned as it was thrown, so Is(DuplicateKey) holds for a repeated key instead of
    // SyntaxError.
    return refused.error;
  } catch (const nlohmann::json::exception& e) {
    return Wrap(e.what(), SyntaxError);
  }
}

}  // namespace

Result<Ordered> ParseValue(std::string_view text, std::size_t maxBytes, Mode mode) {
  // Tested first, so oversized input costs no scan. The limit applies to the bytes as received,
  // before any repair, and exactly maxBytes is accepted.
  if (text.size() > maxBytes) return TooLarge;
  // Declared outside the branch because text may become a view of it and must stay valid through
  // ParseText.
  std::string repaired;
  if (!utf8::IsValid(text)) {
    repaired = utf8::ReplaceInvalid(text);
    text = repaired;
  }
  return ParseText(text, mode);
}

struct ObjectReader::Impl {
  // Shared by nested readers, which keeps the tree alive while node points into it.
  std::shared_ptr<const Ordered> root;
  const Ordered* node = nullptr;
  // An array element seen through the key "" so that the typed getters apply.
  bool single = false;
  Mode mode = Mode::Lenient;
  std::string path;
  std::set<std::string, std::less<>> seen;
  Error error;

  // With single set, only the key "" finds anything. Otherwise node must be an object, which the
  // code creating such readers checks first.
  const Ordered* Lookup(std::string_view key) const {
    if (single) return key.empty() ? node : nullptr;
    auto it = node->find(key);
    return it == node->end() ? nullptr : &*it;
  }
  // A present, non-null value.
  const Ordered* Value(std::string_view key) const {
    const Ordered* v = Lookup(key);
    return v && !v->is_null() ? v : nullptr;
  }
  // Joins the location used in errors: path "items[2]" with key "id" gives "items[2].id", and with
  // key "" stays "items[2]".
  std::string PathOf(std::string_view key) const {
    if (path.empty()) return std::string(key);
    if (key.empty()) return path;
    return path + "." + std::string(key);
  }
};

ObjectReader ReaderOver(std::shared_ptr<const Ordered> root, const Ordered* node, Mode mode,
                        std::string path) {
  auto impl = std::make_unique<ObjectReader::Impl>();
  impl->root = std::move(root);
  impl->node = node;
  impl->mode = mode;
  impl->path = std::move(path);
  return ObjectReader(std::move(impl));
}

Result<ObjectReader> Parse(std::string_view text, std::size_t maxBytes, Mode mode) {
  auto parsed = ParseValue(text, maxBytes, mode);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Wrap("top level is not an object", WrongType);
  auto root = std::make_shared<const Ordered>(std::move(*parsed));
  // Taken before root is moved into the call, as the order in which arguments are evaluated is not
  // fixed. Moving the shared_ptr does not move the tree.
  const Ordered* node = root.get();
  return ReaderOver(std::move(root), node, mode);
}

// Elements are handled in order and the first failure ends the loop, so fn may already have run
// for earlier elements when an error is returned.
Error ParseObjects(std::string_view text, std::size_t maxBytes, Mode mode,
                   const std::function<void(ObjectReader&)>& fn) {
  auto parsed = ParseValue(text, maxBytes, mode);
  if (!parsed) return parsed.error();
  if (!parsed->is_array()) return Wrap("top level is not an array", WrongType);
  auto root = std::make_shared<const Ordered>(std::move(*parsed));
  for (std::size_t i = 0; i < root->size(); ++i) {
    const Ordered& element = (*root)[i];
    std::string path = "[" + std::to_string(i) + "]";
    if (!element.is_object()) return Wrap("element " + path, WrongType);
    ObjectReader reader = ReaderOver(root, &element, mode, path);
    fn(reader);
    if (auto err = reader.Finish()) return err;
  }
  return {};
}

// Unlike ParseValue, refuses ill-formed UTF-8 rather than repairing it, so a record is never read
// as something other than its bytes. Parsing is lenient, so repeated keys are not an error.
Result<Ordered> ParseRecord(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return TooLarge;
  if (!utf8::IsValid(text)) return Wrap("invalid UTF-8 in record text", SyntaxError);
  return ParseText(text, Mode::Lenient);
}

Error ReadParsed(const Ordered& value, const std::function<void(ObjectReader&)>& read) {
  // No owner: the caller keeps the value alive while the reader exists.
  auto impl = std::make_unique<ObjectReader::Impl>();
  impl->root = std::shared_ptr<const Ordered>(std::shared_ptr<const Ordered>(), &value);
  impl->node = &value;
  // Lets read treat a value of whatever type, not just an object, as the field "".
  impl->single = true;
  ObjectReader reader(std::move(impl));
  read(reader);
  return reader.Finish();
}

Error DecodeWith(std::string_view text, std::size_t maxBytes,
                 const std::function<void(ObjectReader&)>& read) {
  auto parsed = ParseRecord(text, maxBytes);
  if (!parsed) return parsed.error();
  // The tree is a local, so read must not keep the reader, or one nested in it, after it returns.
  return ReadParsed(*parsed, read);
}

std::string internal::DumpOnlyElement(ArrayWriter& array) {
  // The array must hold at least one element, since front() on an empty one is undefined.
  return Dump(array.impl().value.front());
}

ObjectReader::ObjectReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ObjectReader::~ObjectReader() = default;
ObjectReader::ObjectReader(ObjectReader&&) noexcept = default;
ObjectReader& ObjectReader::operator=(ObjectReader&&) noexcept = default;

// Null counts as absent. Asking does not mark the key as seen, so a strict Finish still reports a
// key that was only tested.
bool ObjectReader::Has(std::string_view key) const {
  return impl_->Value(key) != nullptr;
}

std::vector<std::string> ObjectReader::Keys() const {
  std::vector<std::string> keys;
  if (impl_->single) return keys;
  for (const auto& item : impl_->node->items()) keys.push_back(item.key());
  return keys;
}

void ObjectReader::MarkSeen(std::string_view key) {
  // Only a strict Finish asks which keys were read.
  if (impl_->mode != Mode::Strict) return;
  if (impl_->seen.find(key) == impl_->seen.end()) impl_->seen.emplace(key);
}

void ObjectReader::Fail(std::string_view key, Error error) {
  // The first error wins, so later failures that follow from it don't hide the cause.
  if (impl_->error || !error) return;
  impl_->error = Wrap("key " + Quote(impl_->PathOf(key)), std::move(error));
}

const Error& ObjectReader::error() const {
  return impl_->error;
}

Error ObjectReader::Finish() {
  // Skipped for a single value, which has no keys of its own. An earlier error also takes
  // precedence over unknown keys, since reading may have stopped before reaching them.
  if (!impl_->error && impl_->mode == Mode::Strict && !impl_->single) {
    for (const auto& item : impl_->node->items()) {
      if (impl_->seen.find(item.key()) == impl_->seen.end()) {
        Fail(item.key(), UnknownKey);
        break;
      }
    }
  }
  return impl_->error;
}

bool ObjectReader::IsNull(std::string_view key) const {
  // Uses Lookup, as Value would hide the null.
  const Ordered* v = impl_->Lookup(key);
  return v && v->is_null();
}

// Like the other Read methods for single values, returns false both for an absent or null value,
// without an error, and for a wrong type, with one; out is untouched in either case.
bool ObjectReader::ReadString(std::string_view key, std::string& out) {
  const Ordered* v = impl_->Value(key);
  if (!v) return false;
  if (!v->is_string()) {
    Fail(key, WrongType);
    return false;
  }
  out = v->get_ref<const std::string&>();
  return true;
}

bool ObjectReader::ReadBool(std::string_view key, bool& out) {
  const Ordered* v = impl_->Value(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    Fail(key, WrongType);
    return false;
  }
  out = v->get<bool>();
  return true;
}

bool ObjectReader::ReadInt(std::string_view key, std::int64_t& out, std::int64_t min,
                           std::int64_t max) {
  const Ordered* v = impl_->Value(key);
  if (!v) return false;
  // The parser stores non-negative integers as unsigned and negative ones as signed. This test
  // must come first because is_number_integer is true for both.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) {
      Fail(key, WrongType);
      return false;
    }
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i < min || i > max) {
      Fail(key, WrongType);
      return false;
    }
    out = i;
    return true;
  }
  // Reached by non-numbers and by floating-point values. That includes 1.0, and integers too large
  // for 64 bits, which the parser stores as doubles.
  Fail(key, WrongType);
  return false;
}

bool ObjectReader::ReadUint(std::string_view key, std::uint64_t& out, std::uint64_t max) {
  const Ordered* v = impl_->Value(key);
  if (!v) return false;
  // A parsed -1 is stored as signed and 1.0 as a double, so both are WrongType rather than
  // converted.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > max) {
    Fail(key, WrongType);
    return false;
  }
  out = v->get<std::uint64_t>();
  return true;
}

bool ObjectReader::ReadDouble(std::string_view key, double& out) {
  const Ordered* v = impl_->Value(key);
  if (!v) return false;
  if (!v->is_number()) {
    Fail(key, WrongType);
    return false;
  }
  // Integers are accepted too; above 2^53 they may be rounded.
  out = v->get<double>();
  return true;
}

ObjectReader& ObjectReader::Object(std::string_view key,
                                   const std::function<void(ObjectReader&)>& fn) {
  MarkSeen(key);
  if (impl_->error) return *this;
  const Ordered* v = impl_->Value(key);
  if (!v) return *this;
  if (!v->is_object()) {
    Fail(key, WrongType);
    return *this;
  }
  ObjectReader nested = ReaderOver(impl_->root, v, impl_->mode, impl_->PathOf(key));
  fn(nested);
  // Stored directly, not through Fail: the nested reader's path already includes this key, and
  // Fail would wrap the error a second time.
  if (auto err = nested.Finish()) impl_->error = err;
  return *this;
}

void ObjectReader::ReadArray(std::string_view key,
                             const std::function<void(ObjectReader&)>& element) {
  const Ordered* v = impl_->Value(key);
  if (!v) return;
  if (!v->is_array()) {
    Fail(key, WrongType);
    return;
  }
  std::string base = impl_->PathOf(key);
  // The error is checked again on each turn, so no element is visited after a failed one.
  for (std::size_t i = 0; i < v->size() && !impl_->error; ++i) {
    ObjectReader reader =
        ReaderOver(impl_->root, &(*v)[i], impl_->mode, base + "[" + std::to_string(i) + "]");
    // Makes the element itself readable under the key "", whatever its type; its path, such as
    // "items[2]", then serves as the location in errors.
    reader.impl_->single = true;
    element(reader);
    if (auto err = reader.Finish()) impl_->error = err;
  }
}

ObjectReader& ObjectReader::Objects(std::string_view key,
                                    const std::function<void(ObjectReader&)>& fn) {
  MarkSeen(key);
  if (impl_->error) return *this;
  // Object("") opens each element as an object and refuses other types, but null elements are
  // passed over without calling fn.
  ReadArray(key, [&fn](ObjectReader& element) { element.Object("", fn); });
  return *this;
}

ObjectReader& ObjectReader::Raw(std::string_view key, RawJSON& out) {
  MarkSeen(key);
  if (impl_->error) return *this;
  // Lookup lets a null through, so out becomes "null", while a missing key leaves out unchanged.
  // The text is written anew from the tree, so the source's white space is not preserved.
  if (const Ordered* v = impl_->Lookup(key)) out.text = Dump(*v);
  return *this;
}

}  // namespace quorvel::json
