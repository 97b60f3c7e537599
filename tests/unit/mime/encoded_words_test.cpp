/*
 * Checks how DecodeHeader turns a raw header value into UTF-8. Well-formed encoded words are
 * converted and the text around them is kept. A word that is malformed or in an unknown charset or
 * encoding stays exactly as written and does not stop later words from decoding.
 */
#include "adapters/mime/encoded_words.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

struct Case {
  const char* name;
  const char* raw;
  const char* want;
};

class EncodedWords : public ::testing::TestWithParam<Case> {};

TEST_P(EncodedWords, Decode) {
  EXPECT_EQ(DecodeHeader(GetParam().raw), GetParam().want);
}

// In the split character row the first word holds the bytes E4 B8 AD E6 and the second 96 87, so
// the second character is complete only after both are joined. Words in different charsets are
// converted separately instead. White space disappears between two decoded words, even across a
// fold, but stays next to raw text.
INSTANTIATE_TEST_SUITE_P(
    Headers, EncodedWords,
    ::testing::Values(
        Case{"plain", "Hello world", "Hello world"},
        Case{"gbk_base64", "=?GBK?B?1cXI/Q==?=", "张三"},
        Case{"big5_base64", "=?big5?B?sWmkVA==?=", "張三"},
        Case{"iso_2022_jp", "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?=", "山田"},
        Case{"hz", "=?hz-gb-2312?B?fntVRUh9fn0=?=", "张三"},
        Case{"q_encoding", "=?iso-8859-1?q?caf=E9_cr=E8me?=", "café crème"},
        Case{"space_between_words_dropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        Case{"split_character_joined_before_conversion",
             "=?utf-8?B?5Lit5g==?= =?utf-8?B?loc=?=", "中文"},
        Case{"text_around_words_kept", "Re: =?utf-8?q?caf=C3=A9?= now", "Re: café now"},
        Case{"unknown_charset_stays_raw",
             "=?x-unknown?q?abc?= and =?utf-8?q?d?=", "=?x-unknown?q?abc?= and d"},
        Case{"broken_base64_stays_raw", "=?utf-8?B?!!!?=", "=?utf-8?B?!!!?="},
        Case{"unknown_encoding_stays_raw", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        Case{"folded", "=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
        Case{"unterminated_word", "=?utf-8?q?abc", "=?utf-8?q?abc"},
        Case{"word_with_space_stays_raw_then_next_decodes",
             "=?utf-8?q?a b =?utf-8?q?=E6=8A=A5?= =?utf-8?q?c d?=",
             "=?utf-8?q?a b 报 =?utf-8?q?c d?="},
        Case{"unclosed_words_then_a_word",
             "=?utf-8?q?a =?utf-8?q?b =?utf-8?q?c?=", "=?utf-8?q?a =?utf-8?q?b c"},
        Case{"raw_invalid_utf8_replaced",
             "a\xFF"
             "b",
             "a\xEF\xBF\xBD"
             "b"},
        Case{"different_charsets_adjacent", "=?gbk?B?1cU=?= =?big5?B?pFQ=?=", "张三"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::mime
