/*
 * Checks the two steps from a charset label to UTF-8 text: ResolveCharset maps the label to a
 * charset, and Decode converts bytes with it. The table covers label spellings as well as
 * conversions, including labels read as a wider charset than they name. Undecodable bytes must
 * come out as U+FFFD, while an unknown label is refused at the first step.
 */
#include "adapters/mime/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mime {
namespace {

struct DecodeCase {
  const char* name;
  const char* label;
  // A std::string because the UTF-16 row contains zero bytes; it passes its length of 6
  // explicitly, or the text would end at the first zero.
  std::string bytes;
  std::string want;
};

class CharsetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CharsetDecode, ConvertsToUTF8) {
  const DecodeCase& c = GetParam();
  auto charset = ResolveCharset(c.label);
  // Stops here on an unknown label, since the next line dereferences the result.
  ASSERT_TRUE(charset.has_value()) << c.label;
  EXPECT_EQ(Decode(*charset, c.bytes), c.want);
}

// In the UTF-8 row the two bad bytes FF FE give a single replacement character. In the last EUC-KR
// row B0 is replaced but the tab after it survives. Some literals are split before a or b because
// those letters are hex digits and would extend the escape.
INSTANTIATE_TEST_SUITE_P(
    Families, CharsetDecode,
    ::testing::Values(
        DecodeCase{"gbk", "GBK", "\xD5\xC5\xC8\xFD", "张三"},
        DecodeCase{"gb2312_is_read_as_gb18030", "gb2312", "\xA2\xE3\x95\x32\x82\x36", "€𠀀"},
        DecodeCase{"cp936", "CP936", "\xD5\xC5\xC8\xFD", "张三"},
        DecodeCase{"big5", "big5", "\xB1\x69\xA4\x54", "張三"},
        DecodeCase{"big5_carries_hkscs", "Big5", "\x9D\xEF", "嘅"},
        DecodeCase{"iso_2022_jp", "ISO-2022-JP", "\x1B\x24\x42\x3B\x33\x45\x44\x1B\x28\x42",
                   "山田"},
        DecodeCase{"iso_2022_jp_half_width_katakana", "iso-2022-jp",
                   "\x1B\x28\x49\x31\x32\x1B\x28\x42", "ｱｲ"},
        DecodeCase{"hz_gb_2312", "HZ-GB-2312", "\x7E\x7B\x55\x45\x48\x7D\x7E\x7D", "张三"},
        DecodeCase{"shift_jis_is_windows_31j", "Shift_JIS", "\x87\x40\x93\xFA\x96\x7B", "①日本"},
        DecodeCase{"euc_kr_is_uhc", "euc-kr", "\xC7\xD1\xB1\xB9\x8C\x63", "한국똠"},
        DecodeCase{"ks_c_5601", "ks_c_5601-1987", "\xC7\xD1", "한"},
        DecodeCase{"euc_jp", "EUC-JP", "\xC6\xFC\xCB\xDC", "日本"},
        DecodeCase{"koi8_r", "koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        DecodeCase{"iso_8859_16_through_iconv", "ISO-8859-16", "\xAA\xFE", "Șț"},
        DecodeCase{"latin1_is_windows_1252", "iso-8859-1", "\x80\xE9", "€é"},
        DecodeCase{"us_ascii_is_windows_1252", "us-ascii", "caf\xE9", "café"},
        DecodeCase{"utf16_with_bom", "UTF-16", std::string("\xFF\xFE\x61\x00\x62\x00", 6), "ab"},
        DecodeCase{"utf8_invalid_run", "utf-8",
                   "a\xFF\xFE"
                   "b",
                   "a\xEF\xBF\xBD"
                   "b"},
        DecodeCase{"cs_prefixed_iana_alias", "csISOLatin2", "\xB1", "ą"},
        DecodeCase{"cs_prefix_on_a_plain_name", "csUTF8", "ok", "ok"},
        DecodeCase{"whatwg_label", "x-gbk", "\xD5\xC5", "张"},
        DecodeCase{"quoted_and_spaced_label", " \"utf-8\" ", "ok", "ok"},
        DecodeCase{"rfc2231_language_suffix", "utf-8*en", "ok", "ok"},
        DecodeCase{"shift_jis_undecodable_is_fffd_not_1a", "shift_jis", "\x85\x40", "\xEF\xBF\xBD"},
        DecodeCase{"euc_kr_undecodable_is_fffd", "euc-kr",
                   "\xB0\x09"
                   "a",
                   "\xEF\xBF\xBD\ta"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Charset, UnknownLabelsAreRefused) {
  // The bare "cs" shows that the prefix alone, with nothing after it, names no charset.
  for (const char* label : {"x-unknown", "utf-9", "", "cs", "klingon-8"}) {
    EXPECT_FALSE(ResolveCharset(label).has_value()) << label;
  }
}

}  // namespace
}  // namespace quorvel::mime
