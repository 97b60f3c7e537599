/*
 * Maps charset labels to decoders and turns labelled bytes into UTF-8. A static list of families,
 * each with one decoder and its labels, is flattened on first use into a hash table that
 * ResolveCharset searches with a cleaned, lower-case key. The Charset found there is then given to
 * Decode, which picks the UTF-8 check, ICU or iconv by its engine. ICU output passes through
 * UTF-16 and is re-encoded here, while iconv writes UTF-8 directly. The tables do not change once
 * built, and each conversion opens and closes its own converter.
 */
#include "adapters/mime/charset.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"

namespace quorvel::mime {
namespace {

using Engine = Charset::Engine;

// One decoder with the labels that select it. Aliases of a family share the same converter
// pointer, which DecodeHeader compares to decide whether neighbouring encoded words may be joined
// before decoding; a character split between a "gbk" and a "gb2312" word therefore survives.
struct Family {
  Charset charset;
  std::vector<const char*> labels;
};

// Each family lists the IANA names and aliases and the WHATWG labels that
// resolve to it. Legacy labels decode with the superset that senders really
// use: GB2312 and GBK mail is GB18030, Big5 mail carries HKSCS characters,
// EUC-KR mail is Unified Hangul Code, Shift_JIS mail is Windows-31J, and
// ISO-8859-1 and US-ASCII mail is windows-1252 (as in every browser).
const std::vector<Family>& Families() {
  // Labels must be written in lower case, because ResolveCharset lowers its key before the lookup
  // and an entry with a capital would never match. The converter string is passed as it stands to
  // ucnv_open or iconv_open, except for UTF-8, which needs no converter. Being string literals,
  // the names outlive every Charset copied from here.
  static const std::vector<Family> families = {
      {{Engine::kUTF8, "UTF-8"},
       {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8",
        "csutf8"}},
      {{Engine::kICU, "UTF-16"}, {"utf-16", "csutf16", "iso-10646-ucs-2", "ucs-2", "csunicode"}},
      {{Engine::kICU, "UTF-16BE"}, {"utf-16be", "csutf16be", "unicodefffe"}},
      {{Engine::kICU, "UTF-16LE"}, {"utf-16le", "csutf16le", "unicode", "unicodefeff"}},
      {{Engine::kICU, "UTF-32"}, {"utf-32", "csutf32", "iso-10646-ucs-4", "ucs-4"}},
      {{Engine::kICU, "UTF-32BE"}, {"utf-32be", "csutf32be"}},
      {{Engine::kICU, "UTF-32LE"}, {"utf-32le", "csutf32le"}},
      {{Engine::kICU, "UTF-7"}, {"utf-7", "csutf7", "unicode-1-1-utf-7", "csunicode11utf7"}},
      {{Engine::kICU, "windows-1252"}, {"windows-1252",    "cp1252",
                                        "x-cp1252",        "cswindows1252",
                                        "iso-8859-1",      "iso8859-1",
                                        "iso88591",        "iso_8859-1",
                                        "iso_8859-1:1987", "iso-ir-100",
                                        "latin1",          "l1",
                                        "ibm819",          "cp819",
                                        "csisolatin1",     "us-ascii",
                                        "ascii",           "us",
                                        "iso646-us",       "iso_646.irv:1991",
                                        "ansi_x3.4-1968",  "ansi_x3.4-1986",
                                        "ibm367",          "cp367",
                                        "csascii"}},
      {{Engine::kICU, "ISO-8859-2"},
       {"iso-8859-2", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "iso-ir-101",
        "latin2", "l2", "csisolatin2"}},
      {{Engine::kICU, "ISO-8859-3"},
       {"iso-8859-3", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "iso-ir-109",
        "latin3", "l3", "csisolatin3"}},
      {{Engine::kICU, "ISO-8859-4"},
       {"iso-8859-4", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "iso-ir-110",
        "latin4", "l4", "csisolatin4"}},
      {{Engine::kICU, "ISO-8859-5"},
       {"iso-8859-5", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988", "iso-ir-144",
        "cyrillic", "csisolatincyrillic"}},
      {{Engine::kICU, "ISO-8859-6"},
       {"iso-8859-6", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987", "iso-ir-127",
        "iso-8859-6-e", "iso-8859-6-i", "csiso88596e", "csiso88596i", "ecma-114", "asmo-708",
        "arabic", "csisolatinarabic"}},
      {{Engine::kICU, "ISO-8859-7"},
       {"iso-8859-7", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "iso-ir-126",
        "ecma-118", "elot_928", "greek", "greek8", "sun_eu_greek", "csisolatingreek"}},
      {{Engine::kICU, "ISO-8859-8"},
       {"iso-8859-8", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "iso-ir-138",
        "iso-8859-8-e", "csiso88598e", "hebrew", "visual", "csisolatinhebrew", "iso-8859-8-i",
        "csiso88598i", "logical"}},
      {{Engine::kICU, "windows-1254"},
       {"windows-1254", "cp1254", "x-cp1254", "cswindows1254", "iso-8859-9", "iso8859-9",
        "iso88599", "iso_8859-9", "iso_8859-9:1989", "iso-ir-148", "latin5", "l5", "csisolatin5"}},
      {{Engine::kICU, "ISO-8859-10"},
       {"iso-8859-10", "iso8859-10", "iso885910", "iso_8859-10:1992", "iso-ir-157", "latin6", "l6",
        "csisolatin6"}},
      {{Engine::kICU, "windows-874"},
       {"windows-874", "cswindows874", "dos-874", "iso-8859-11", "iso8859-11", "iso885911",
        "tis-620", "cstis620"}},
      {{Engine::kICU, "ISO-8859-13"}, {"iso-8859-13", "iso8859-13", "iso885913", "csiso885913"}},
      {{Engine::kICU, "ISO-8859-14"},
       {"iso-8859-14", "iso8859-14", "iso885914", "iso_8859-14", "iso_8859-14:1998", "iso-ir-199",
        "latin8", "l8", "iso-celtic", "csiso885914"}},
      {{Engine::kICU, "ISO-8859-15"},
       {"iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "latin-9", "l9", "csisolatin9",
        "csiso885915"}},
      // Debian's ICU data has no ISO-8859-16 table.
      {{Engine::kIconv, "ISO-8859-16"},
       {"iso-8859-16", "iso8859-16", "iso885916", "iso_8859-16", "iso_8859-16:2001", "iso-ir-226",
        "latin10", "l10", "csiso885916"}},
      {{Engine::kICU, "windows-1250"}, {"windows-1250", "cp1250", "x-cp1250", "cswindows1250"}},
      {{Engine::kICU, "windows-1251"}, {"windows-1251", "cp1251", "x-cp1251", "cswindows1251"}},
      {{Engine::kICU, "windows-1253"}, {"windows-1253", "cp1253", "x-cp1253", "cswindows1253"}},
      {{Engine::kICU, "windows-1255"}, {"windows-1255", "cp1255", "x-cp1255", "cswindows1255"}},
      {{Engine::kICU, "windows-1256"}, {"windows-1256", "cp1256", "x-cp1256", "cswindows1256"}},
      {{Engine::kICU, "windows-1257"}, {"windows-1257", "cp1257", "x-cp1257", "cswindows1257"}},
      {{Engine::kICU, "windows-1258"}, {"windows-1258", "cp1258", "x-cp1258", "cswindows1258"}},
      {{Engine::kICU, "KOI8-R"}, {"koi8-r", "koi8_r", "koi8", "koi", "cskoi8r"}},
      {{Engine::kICU, "KOI8-U"}, {"koi8-u", "koi8-ru", "cskoi8u"}},
      {{Engine::kICU, "IBM866"}, {"ibm866", "cp866", "866", "csibm866"}},
      {{Engine::kICU, "IBM437"}, {"ibm437", "cp437", "437", "cspc8codepage437"}},
      {{Engine::kICU, "IBM850"}, {"ibm850", "cp850", "850", "cspc850multilingual"}},
      {{Engine::kICU, "IBM852"}, {"ibm852", "cp852", "852", "cspcp852"}},
      {{Engine::kICU, "macintosh"}, {"macintosh", "mac", "x-mac-roman", "csmacintosh"}},
      {{Engine::kICU, "x-mac-cyrillic"}, {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {{Engine::kICU, "GB18030"},
       {"gb18030", "csgb18030", "gbk", "csgbk", "x-gbk", "cp936", "ms936", "windows-936", "gb2312",
        "csgb2312", "gb_2312", "gb_2312-80", "iso-ir-58", "csiso58gb231280", "chinese", "euc-cn",
        "x-euc-cn"}},
      {{Engine::kICU, "HZ"}, {"hz-gb-2312", "hz"}},
      {{Engine::kICU, "Big5-HKSCS"},
       {"big5", "csbig5", "cn-big5", "x-x-big5", "big5-hkscs", "big5hkscs", "csbig5hkscs",
        "cp950"}},
      {{Engine::kICU, "EUC-JP"},
       {"euc-jp", "x-euc-jp", "cseucpkdfmtjapanese",
        "extended_unix_code_packed_format_for_japanese"}},
      {{Engine::kICU, "ISO-2022-JP"},
       {"iso-2022-jp", "csiso2022jp", "cp50220", "cp50221", "cp50222"}},
      {{Engine::kICU, "ISO-2022-JP-2"}, {"iso-2022-jp-2", "csiso2022jp2"}},
      {{Engine::kICU, "windows-31j"},
       {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis", "windows-31j",
        "cswindows31j", "cp932", "ms932"}},
      {{Engine::kICU, "windows-949"},
       {"euc-kr", "cseuckr", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "korean",
        "iso-ir-149", "csksc56011987", "windows-949", "cp949", "uhc", "x-windows-949"}},
      {{Engine::kICU, "ISO-2022-KR"}, {"iso-2022-kr", "csiso2022kr"}},
      {{Engine::kICU, "ISO-2022-CN"}, {"iso-2022-cn", "iso-2022-cn-ext", "csiso2022cn"}},
  };
  return families;
}

const std::unordered_map<std::string, Charset>& Table() {
  // Built once, on the first call; initialisation of a function-local static is thread-safe, and
  // later calls only read.
  static const std::unordered_map<std::string, Charset> table = [] {
    std::unordered_map<std::string, Charset> t;
    for (const Family& family : Families()) {
      // emplace keeps an existing entry, so if a label stood in two families the earlier family
      // would win.
      for (const char* label : family.labels) t.emplace(label, family.charset);
    }
    return t;
  }();
  return table;
}

// The double quote counts as space so that a quoted parameter value, such as "utf-8" with its
// quotes, resolves like the bare label.
bool IsLabelSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"';
}

// ICU's own substitution writes U+001A for some tables (Shift_JIS, EUC-KR);
// every undecodable sequence must read as U+FFFD instead.
void SubstituteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* err) {
  // The reasons up to UCNV_IRREGULAR report a sequence that could not be converted (unassigned,
  // illegal or irregular); the later ones are notices about the converter itself and must produce
  // no output.
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone
  // On entry err holds the conversion failure. Clearing it tells ICU to carry on behind the bad
  // sequence, and the write that follows would do nothing while a failure was still set.
  static const UChar kFFFD[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kFFFD, 1, 0, err);
}

// Lets unique_ptr close the converter on every way out of DecodeICU; a null pointer from a failed
// open is not passed to it.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Re-encodes UTF-16 units as UTF-8, joining surrogate pairs into one code point: D83D DE00 becomes
// U+1F600. A surrogate without its partner becomes U+FFFD, since UTF-8 cannot carry it.
void AppendUTF16(std::string& out, const UChar* begin, const UChar* end) {
  for (const UChar* p = begin; p < end; ++p) {
    char32_t cp = *p;
    // The bounds test comes before p[1] is read, so a lead surrogate in the last position does not
    // look past the end.
    if (U16_IS_LEAD(*p) && p + 1 < end && U16_IS_TRAIL(p[1])) {
      cp = U16_GET_SUPPLEMENTARY(*p, p[1]);
      // Steps over the trail half, which would otherwise be taken for a lone surrogate in the next
      // round.
      ++p;
    } else if (U16_IS_SURROGATE(*p)) {
      cp = utf8::kReplacement;
    }
    utf8::Append(out, cp);
  }
}

std::string DecodeICU(const char* name, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &err));
  // When ICU cannot open the converter, the bytes are read as UTF-8 with the invalid parts
  // replaced, so the caller still gets text.
  if (U_FAILURE(err)) return utf8::ReplaceInvalid(bytes);
  ucnv_setToUCallBack(conv.get(), SubstituteReplacement, nullptr, nullptr, nullptr, &err);
  std::string out;
  // Only an estimate, half as much again as the input; the string grows if the text needs more.
  out.reserve(bytes.size() + bytes.size() / 2);
  UChar buffer[4096];
  const char* source = bytes.data();
  const char* sourceEnd = bytes.data() + bytes.size();
  // Each round fills the buffer with at most 4096 UTF-16 units. ICU advances source itself, so the
  // next round goes on where the last one stopped.
  for (;;) {
    UChar* target = buffer;
    // Must be reset in each round: the overflow code of the round before counts as a failure, and
    // ICU functions return at once when called with one.
    err = U_ZERO_ERROR;
    // The flush argument is true from the first call on because source already spans the whole
    // input; a sequence cut off at the end is then treated as an error instead of being held back
    // for more bytes.
    ucnv_toUnicode(conv.get(), &target, buffer + std::size(buffer), &source, sourceEnd, nullptr,
                   true, &err);
    // Comes before the error test, as an overflowing call has also written a full buffer that must
    // be kept.
    AppendUTF16(out, buffer, target);
    // Overflow only means that more output is waiting; success or another error ends the loop with
    // what has been decoded so far.
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

// The counterpart of DecodeICU for charsets marked kIconv. The output is already UTF-8, so the
// buffer is appended without a further step.
std::string DecodeIconv(const char* name, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", name);
  // iconv_open reports failure as -1 cast to its handle type, not as null; the fallback is the
  // same as for ICU.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::ReplaceInvalid(bytes);
  std::string out;
  char buffer[4096];
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  // iconv moves in and inLeft past what it has converted. A full buffer (E2BIG) just leads to
  // another round with an empty one.
  while (inLeft > 0) {
    char* target = buffer;
    size_t targetLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &target, &targetLeft);
    out.append(buffer, static_cast<size_t>(target - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // Any other error leaves in at the offending byte. One U+FFFD stands for it and the scan
      // moves on by a single byte, which also guarantees that the loop ends: a bad byte between
      // "a" and "b" gives "a", U+FFFD, "b".
      utf8::Append(out, utf8::kReplacement);
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<Charset> ResolveCharset(std::string_view label) {
  // The suffix is cut before trimming, so white space in front of the '*' is removed as well:
  // "utf-8 *en" becomes "utf-8 " and then "utf-8".
  if (auto star = label.find('*'); star != std::string_view::npos) label = label.substr(0, star);
  while (!label.empty() && IsLabelSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsLabelSpace(label.back())) label.remove_suffix(1);
  // The length is measured after trimming, so padding does not count. The limit bounds the key
  // that is copied and hashed, and a table label longer than 64 bytes could not be reached.
  if (label.empty() || label.size() > 64) return std::nullopt;
  std::string key = utf8::AsciiLower(label);
  const auto& table = Table();
  if (auto it = table.find(key); it != table.end()) return it->second;
  // Tried only after the full key, so labels listed with their "cs" take precedence. "cscp1251" is
  // not listed and resolves through "cp1251"; a bare "cs" is too short to try.
  if (key.size() > 2 && key.compare(0, 2, "cs") == 0) {
    if (auto it = table.find(key.substr(2)); it != table.end()) return it->second;
  }
  return std::nullopt;
}

// Each engine returns from its own case; the last line answers for a value outside the enum by
// reading the bytes as UTF-8.
std::string Decode(const Charset& charset, std::string_view bytes) {
  switch (charset.engine) {
    case Engine::kUTF8:
      return DecodeUnlabelled(std::string(bytes));
    case Engine::kICU:
      return DecodeICU(charset.converter, bytes);
    case Engine::kIconv:
      return DecodeIconv(charset.converter, bytes);
  }
  return utf8::ReplaceInvalid(bytes);
}

// Takes its argument by value so that valid text can be moved through. The std::move is needed
// because a parameter named inside a conditional expression is not moved implicitly on return and
// would be copied.
std::string DecodeUnlabelled(std::string bytes) {
  // Most text is valid already; checking first avoids rebuilding it.
  return utf8::IsValid(bytes) ? std::move(bytes) : utf8::ReplaceInvalid(bytes);
}

}  // namespace quorvel::mime
