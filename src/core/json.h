// The one JSON layer: ObjectWriter/ArrayWriter build records in declared key
// order and never fail on bad text (invalid UTF-8 becomes U+FFFD); ObjectReader
// decodes strictly (settings files) or leniently (peers' answers) with typed
// getters that name the key on a wrong type. nlohmann stays in json_detail.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.h"

namespace quorvel::json {

inline constexpr Code SyntaxError{"invalid JSON"};
inline constexpr Code TooLarge{"JSON text too large"};
inline constexpr Code TrailingData{"trailing data after JSON value"};
inline constexpr Code UnknownKey{"unknown JSON key"};
inline constexpr Code DuplicateKey{"duplicate JSON key"};
inline constexpr Code WrongType{"wrong JSON type"};
inline constexpr Code MissingKey{"missing JSON key"};

// JSON text inserted as a value as it stands (a stored JSON column, say). Text
// that does not parse is written as null.
struct RawJSON {
  std::string text;
};

// A JSON string literal of `text` (quotes included), invalid UTF-8 replaced.
std::string Quote(std::string_view text);

class ArrayWriter;
class ObjectWriter;

namespace internal {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Go's "omitempty": false, zero, empty text, empty list, absent optional.
template <class T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(value).empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}
}  // namespace internal

// Builds one JSON array. Add accepts what ObjectWriter::Field accepts.
class ArrayWriter {
 public:
  ArrayWriter();
  ~ArrayWriter();
  ArrayWriter(ArrayWriter&&) noexcept;
  ArrayWriter& operator=(ArrayWriter&&) noexcept;

  template <class T>
  ArrayWriter& Add(const T& value);
  ArrayWriter& Add(ObjectWriter&& value);
  ArrayWriter& Add(ArrayWriter&& value);

  bool empty() const;
  std::size_t size() const;
  std::string Dump() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void PushString(std::string_view value);
  void PushBool(bool value);
  void PushInt(std::int64_t value);
  void PushUint(std::uint64_t value);
  void PushDouble(double value);
  void PushNull();
  void PushRaw(const RawJSON& value);

  std::unique_ptr<Impl> impl_;
};

// Builds one JSON object; keys keep the order in which they were written.
//   json::ObjectWriter w;
//   w.Field("id", m.ID).FieldOmitEmpty("cc", m.Cc).Field("to", m.To);
//   return w.Dump();
// Values: text, bool, integers, floating point, nullptr, std::optional<T> (null
// when absent), std::vector<T>, ObjectWriter, ArrayWriter, RawJSON, and any
// record type with an ADL-visible `ToJSON(const T&)` returning a writer.
class ObjectWriter {
 public:
  ObjectWriter();
  ~ObjectWriter();
  ObjectWriter(ObjectWriter&&) noexcept;
  ObjectWriter& operator=(ObjectWriter&&) noexcept;

  template <class T>
  ObjectWriter& Field(std::string_view key, const T& value);
  ObjectWriter& Field(std::string_view key, ObjectWriter&& value);
  ObjectWriter& Field(std::string_view key, ArrayWriter&& value);

  // Leaves the key out when the value is empty (see internal::IsEmpty).
  template <class T>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const T& value) {
    if (!internal::IsEmpty(value)) Field(key, value);
    return *this;
  }
  ObjectWriter& FieldOmitEmpty(std::string_view key, ObjectWriter&& value);
  ObjectWriter& FieldOmitEmpty(std::string_view key, ArrayWriter&& value);

  bool empty() const;
  // Compact text; never throws.
  std::string Dump() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void PutString(std::string_view key, std::string_view value);
  void PutBool(std::string_view key, bool value);
  void PutInt(std::string_view key, std::int64_t value);
  void PutUint(std::string_view key, std::uint64_t value);
  void PutDouble(std::string_view key, double value);
  void PutNull(std::string_view key);
  void PutRaw(std::string_view key, const RawJSON& value);

  std::unique_ptr<Impl> impl_;
};

namespace internal {
// Calls the writer's typed put/push for one value; shared by Field and Add.
template <class T, class Sink>
void WriteValue(const T& value, Sink&& sink) {
  if constexpr (std::is_same_v<T, bool>) {
    sink.Bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    sink.Int(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    sink.Uint(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    sink.Double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    sink.Null();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    sink.String(std::string_view(value));
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    sink.Raw(value);
  } else if constexpr (IsOptional<T>::value) {
    if (value.has_value()) {
      WriteValue(*value, sink);
    } else {
      sink.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    ArrayWriter array;
    for (const auto& element : value) array.Add(element);
    sink.Array(std::move(array));
  } else if constexpr (requires { ToJSON(value); }) {
    sink.Writer(ToJSON(value));
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare ToJSON(const T&)");
  }
}
}  // namespace internal

template <class T>
ArrayWriter& ArrayWriter::Add(const T& value) {
  struct Sink {
    ArrayWriter& w;
    void Bool(bool v) { w.PushBool(v); }
    void Int(std::int64_t v) { w.PushInt(v); }
    void Uint(std::uint64_t v) { w.PushUint(v); }
    void Double(double v) { w.PushDouble(v); }
    void Null() { w.PushNull(); }
    void String(std::string_view v) { w.PushString(v); }
    void Raw(const RawJSON& v) { w.PushRaw(v); }
    void Array(ArrayWriter&& v) { w.Add(std::move(v)); }
    void Writer(ObjectWriter&& v) { w.Add(std::move(v)); }
    void Writer(ArrayWriter&& v) { w.Add(std::move(v)); }
  };
  internal::WriteValue(value, Sink{*this});
  return *this;
}

template <class T>
ObjectWriter& ObjectWriter::Field(std::string_view key, const T& value) {
  struct Sink {
    ObjectWriter& w;
    std::string_view key;
    void Bool(bool v) { w.PutBool(key, v); }
    void Int(std::int64_t v) { w.PutInt(key, v); }
    void Uint(std::uint64_t v) { w.PutUint(key, v); }
    void Double(double v) { w.PutDouble(key, v); }
    void Null() { w.PutNull(key); }
    void String(std::string_view v) { w.PutString(key, v); }
    void Raw(const RawJSON& v) { w.PutRaw(key, v); }
    void Array(ArrayWriter&& v) { w.Field(key, std::move(v)); }
    void Writer(ObjectWriter&& v) { w.Field(key, std::move(v)); }
    void Writer(ArrayWriter&& v) { w.Field(key, std::move(v)); }
  };
  internal::WriteValue(value, Sink{*this, key});
  return *this;
}

enum class Mode {
  // Settings files: an unknown key, a duplicate key or trailing data is an error.
  Strict,
  // Peers' answers: unknown keys are ignored, a repeated key keeps its last value.
  Lenient,
};

// Reads one JSON object. Getters leave the target untouched when the key is
// missing or null ("missing keys zero" when the record starts value-initialised)
// and record the first error, naming the key by its path ("imap.port"). Finish()
// returns that error; in strict mode also the first key that no getter asked for.
//   auto r = json::Parse(text, kMaxSettingsFile, json::Mode::Strict);
//   if (!r) return r.error();
//   r->Get("dataDirectory", s.DataDirectory).Get("autoClean", s.AutoClean);
//   if (auto err = r->Finish()) return err;
// Getter targets: std::string, bool, signed and unsigned integers (a fraction or
// an out-of-range number is WrongType), double, std::optional<T> (null resets
// it), std::vector<T> of those, and record types with an ADL-visible
// `ReadJSON(ObjectReader&, T&)`.
class ObjectReader {
 public:
  ~ObjectReader();
  ObjectReader(ObjectReader&&) noexcept;
  ObjectReader& operator=(ObjectReader&&) noexcept;

  // Present and not null.
  bool Has(std::string_view key) const;
  std::vector<std::string> Keys() const;

  template <class T>
  ObjectReader& Get(std::string_view key, T& out);
  // Like Get, but a missing or null key is MissingKey.
  template <class T>
  ObjectReader& Required(std::string_view key, T& out) {
    if (!Has(key)) {
      MarkSeen(key);
      Fail(key, MissingKey);
      return *this;
    }
    return Get(key, out);
  }
  // Calls `fn` with a reader for the nested object (nothing when missing or null).
  ObjectReader& Object(std::string_view key, const std::function<void(ObjectReader&)>& fn);
  // Calls `fn` for each object of the array under `key`.
  ObjectReader& Objects(std::string_view key, const std::function<void(ObjectReader&)>& fn);
  // The value's compact JSON text, whatever its type.
  ObjectReader& Raw(std::string_view key, RawJSON& out);

  // Records an error of the caller's own checks against `key`.
  void Fail(std::string_view key, Error error);
  const Error& error() const;
  Error Finish();

  struct Impl;
  explicit ObjectReader(std::unique_ptr<Impl> impl);

 private:
  template <class T>
  void ReadValue(std::string_view key, T& out);
  void MarkSeen(std::string_view key);

  // Each reports false (and records WrongType) when the value has another type;
  // a missing or null key leaves `out` untouched and returns false too.
  bool ReadString(std::string_view key, std::string& out);
  bool ReadBool(std::string_view key, bool& out);
  bool ReadInt(std::string_view key, std::int64_t& out, std::int64_t min, std::int64_t max);
  bool ReadUint(std::string_view key, std::uint64_t& out, std::uint64_t max);
  bool ReadDouble(std::string_view key, double& out);
  bool IsNull(std::string_view key) const;
  // Calls fn(element reader) for each element of the array, each seen as the
  // single key "" of a one-entry object so that the typed readers apply.
  void ReadArray(std::string_view key, const std::function<void(ObjectReader&)>& element);

  std::unique_ptr<Impl> impl_;
};

// Record text: the JSON columns and the stored secrets our own writers made,
// and bound-call arguments. Decoding follows the records' rules: unknown keys
// ignored, missing or null members left zero (a top-level null is the zero
// value), a member of the wrong type WrongType. Our writers never emit invalid
// UTF-8, so text that has it is damaged and refused (SyntaxError) rather than
// repaired: a repaired secret would be another password.
//   mail::Message m;
//   if (auto err = json::Decode(text, kMaxRecord, m)) return err;
// `out` may be a record with ReadJSON, a list, text, a flag or a number.
template <class T>
Error Decode(std::string_view text, std::size_t maxBytes, T& out);
// The same with a reader whose key "" is the whole value, for callers that
// read a value that is not one record.
Error DecodeWith(std::string_view text, std::size_t maxBytes,
                 const std::function<void(ObjectReader&)>& read);

// The compact text of one value: a record with ToJSON, a list, text, a number.
template <class T>
std::string Encode(const T& value);

// Parses one JSON object. Input longer than `maxBytes` is TooLarge; invalid
// UTF-8 inside strings is replaced with U+FFFD; nesting beyond 64 levels, a
// non-object or broken text is SyntaxError; text after the value is TrailingData;
// a repeated key is DuplicateKey in strict mode.
Result<ObjectReader> Parse(std::string_view text, std::size_t maxBytes, Mode mode);
// The same checks for a top-level array of objects; calls `fn` for each and
// returns the first error (an element's key errors name it "[i].key").
Error ParseObjects(std::string_view text, std::size_t maxBytes, Mode mode,
                   const std::function<void(ObjectReader&)>& fn);

template <class T>
void ObjectReader::ReadValue(std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    ReadBool(key, out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t v;
    if (ReadInt(key, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) {
      out = static_cast<T>(v);
    }
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t v;
    if (ReadUint(key, v, std::numeric_limits<T>::max())) out = static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    double v;
    if (ReadDouble(key, v)) out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    ReadString(key, out);
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    Raw(key, out);
  } else if constexpr (internal::IsOptional<T>::value) {
    if (IsNull(key)) {
      out.reset();
    } else if (Has(key)) {
      typename T::value_type v{};
      ReadValue(key, v);
      out = std::move(v);
    }
  } else if constexpr (internal::IsVector<T>::value) {
    if (!Has(key)) return;
    T values;
    ReadArray(key, [&values](ObjectReader& element) {
      typename T::value_type v{};
      element.Get("", v);
      values.push_back(std::move(v));
    });
    if (!error()) out = std::move(values);
  } else if constexpr (requires(ObjectReader & r, T & t) { ReadJSON(r, t); }) {
    Object(key, [&out](ObjectReader& nested) { ReadJSON(nested, out); });
  } else {
    static_assert(sizeof(T) == 0,
                  "no JSON reader for this type: declare ReadJSON(ObjectReader&, T&)");
  }
}

template <class T>
ObjectReader& ObjectReader::Get(std::string_view key, T& out) {
  MarkSeen(key);
  if (error()) return *this;
  ReadValue(key, out);
  return *this;
}

template <class T>
Error Decode(std::string_view text, std::size_t maxBytes, T& out) {
  return DecodeWith(text, maxBytes, [&out](ObjectReader& value) { value.Get("", out); });
}

namespace internal {
// The text of the array's only element.
std::string DumpOnlyElement(ArrayWriter& array);
}  // namespace internal

template <class T>
std::string Encode(const T& value) {
  ArrayWriter array;
  array.Add(value);
  return internal::DumpOnlyElement(array);
}

}  // namespace quorvel::json
