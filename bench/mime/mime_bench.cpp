// Throughput of parseMIME beside GMime's bare parse-and-decode of the same
// bytes: a 5 MB message with a base64 attachment, and 1,000 typical 10 KB
// messages (text and HTML alternatives, a small inline logo).
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "adapters/mime/parse.h"
#include "core/crypto.h"

namespace {

// Cuts the encoding into lines of 76 characters, the MIME limit: 60 bytes become 80 characters,
// written as lines of 76 and 4. The last line ends in CRLF as well, so a boundary can be appended
// directly.
std::string Base64Lines(const std::string& bytes) {
  std::string b64 = quorvel::Base64Encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

// A linear congruential generator whose arithmetic wraps at 32 bits. The same seed gives the same
// bytes, so runs stay comparable. The top byte is taken because the low bits of such a generator
// repeat after short periods.
std::string Pseudorandom(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

const std::string& LargeMessage() {
  // Built once, on the first call, and then shared, so both parsers read the very same bytes. The
  // benchmarks call this before their loops, which keeps the building out of the timing.
  static const std::string raw = [] {
    std::string s =
        "From: Sender <sender@example.com>\r\nTo: you@example.com\r\nSubject: report\r\n"
        "Date: Tue, 1 Jul 2025 10:00:00 +0000\r\nMessage-ID: <big@example.com>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // 3,891,200 bytes grow by a third in base64 and by two more for each 76 characters, to about
    // 5.3 MB on the wire.
    s += Base64Lines(Pseudorandom(3800 * 1024, 7));
    return s + "--b--\r\n";
  }();
  return raw;
}

const std::vector<std::string>& TypicalMessages() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      std::string text;
      // Both loops stop at the first size past their limit, so a body overshoots by less than one
      // repeated unit. About 3,000 bytes of text, 4,500 of HTML and the encoded logo, with the
      // headers, come close to 10 KB.
      while (text.size() < 3000)
        text += "Line " + std::to_string(i) + " of a typical message body. ";
      std::string html = "<html><body><p>";
      while (html.size() < 4500)
        html += "Hello <b>there</b>, this is paragraph text &amp; more.</p><p>";
      html += "<img src=\"cid:logo\"></p></body></html>";
      // The index goes into sender, subject and Message-ID, so no two messages are alike. The
      // sender's name and the start of the subject are encoded words, which gives the header
      // decoding some work too.
      std::string s = "From: =?utf-8?q?Caf=C3=A9?= <cafe" + std::to_string(i) +
                      "@example.com>\r\nTo: a@example.com, b@example.com\r\n"
                      "Subject: =?utf-8?B?5pel5pys6Kqe?= " +
                      std::to_string(i) +
                      "\r\nDate: Tue, 1 Jul 2025 10:00:00 +0800\r\n"
                      "Message-ID: <m" +
                      std::to_string(i) +
                      "@example.com>\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
                      "--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
                      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                      text + "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
                      "\r\n--a--\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n";
      std::string png = "\x89PNG\r\n\x1A\n";
      png += std::string("\x00\x00\x00\x0DIHDR\x00\x00\x00\x20\x00\x00\x00\x20\x08\x06\x00\x00\x00",
                         25);
      // Seeded with the index, so the image data differs from message to message.
      png += Pseudorandom(1000, static_cast<std::uint32_t>(i));
      s += Base64Lines(png) + "--r--\r\n";
      out.push_back(std::move(s));
    }
    return out;
  }();
  return messages;
}

// GMime alone: parse, then decode every leaf part's content to a null sink.
std::size_t GMimeParseAndDecode(const std::string& raw) {
  // GMime must be initialised before its other calls. The comma expression makes that the
  // initialiser of a static, so it happens on the first call and not again.
  static const bool initialized = (g_mime_init(), true);
  (void)initialized;
  // GMime copies the buffer into the stream, so that copy is part of the measured time.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::size_t decoded = 0;
  if (message) {
    GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
    do {
      GMimeObject* part = g_mime_part_iter_get_current(iter);
      // The iterator also visits containers such as multiparts, which have no content of their own
      // to decode. The check lets only leaf parts through.
      if (part && GMIME_IS_PART(part)) {
        // Borrowed from the part, hence no unref here; the sink below is owned and released.
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (content) {
          GMimeStream* sink = g_mime_stream_null_new();
          // Writing the wrapper out is what undoes the transfer encoding; parsing alone would
          // leave the base64 untouched. The null sink discards the bytes but counts them, and the
          // sum gives the caller a result that depends on the decoding.
          g_mime_data_wrapper_write_to_stream(content, sink);
          decoded += GMIME_STREAM_NULL(sink)->written;
          g_object_unref(sink);
        }
      }
    } while (g_mime_part_iter_next(iter));
    g_mime_part_iter_free(iter);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return decoded;
}

void BM_ParseMIME_5MBAttachment(benchmark::State& state) {
  const std::string& raw = LargeMessage();
  for (auto _ : state) {
    auto parsed = quorvel::mime::parseMIME(raw);
    if (!parsed) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  // Throughput refers to the raw message as it arrives, not to the decoded content; the GMime
  // benchmark counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

void BM_GMime_5MBAttachment(benchmark::State& state) {
  const std::string& raw = LargeMessage();
  for (auto _ : state) benchmark::DoNotOptimize(GMimeParseAndDecode(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

std::size_t TotalBytes(const std::vector<std::string>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.size();
  return n;
}

void BM_ParseMIME_1000Typical(benchmark::State& state) {
  const auto& messages = TypicalMessages();
  for (auto _ : state) {
    for (const std::string& raw : messages) {
      auto parsed = quorvel::mime::parseMIME(raw);
      // Each message holds one logo, referenced by its Content-ID. Asking for exactly one inline
      // image means that a parser which drops it is reported as failed, not as fast.
      if (!parsed || parsed->InlineImages.size() != 1) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(messages)));
  // Items are messages: 1,000 for each iteration, so the report also shows messages per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}

void BM_GMime_1000Typical(benchmark::State& state) {
  const auto& messages = TypicalMessages();
  for (auto _ : state) {
    for (const std::string& raw : messages) benchmark::DoNotOptimize(GMimeParseAndDecode(raw));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(messages)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}

}  // namespace

// Registered in pairs, so each parser's line in the report is followed by GMime's for the same
// input.
BENCHMARK(BM_ParseMIME_5MBAttachment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMime_5MBAttachment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMIME_1000Typical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMime_1000Typical)->Unit(benchmark::kMillisecond);
