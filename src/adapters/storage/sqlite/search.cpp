// Turns a text query into a full-text expression over the trigram index. The
// expression only narrows the rows: each is still checked with instr, so the
// results are exactly those of the scan.
#include <set>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/indexes.h"
#include "core/utf8.h"

namespace quorvel::sqlite {
namespace {

// A one- or two-character query becomes the union of the trigrams that begin
// with it; with more of them than this, the union costs as much as the scan.
constexpr std::int64_t kMaxPrefixTerms = 256;

// One trigram as a full-text string: a single token, quotes doubled.
std::string ftsString(std::string_view trigram) {
  std::string out = "\"";
  for (char c : trigram) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string joined(const std::vector<std::string>& terms, const char* op) {
  std::string out;
  for (const auto& term : terms) {
    if (!out.empty()) out += op;
    out += ftsString(term);
  }
  return out;
}

}  // namespace

Result<std::optional<TrigramSearch>> trigramSearch(Lease& lease, std::string_view query) {
  // instr compares bytes, NUL included; the index holds code points only.
  if (query.empty() || !utf8::IsValid(query) || query.find('\0') != std::string_view::npos) {
    return std::optional<TrigramSearch>();
  }
  // The database's lower() folds ASCII letters only, and so does this.
  const std::string folded = utf8::AsciiLower(query);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < folded.size(); i += utf8::DecodeAt(folded, i).length) {
    starts.push_back(i);
  }
  starts.push_back(folded.size());
  const std::size_t count = starts.size() - 1;

  if (count >= 3) {
    std::set<std::string> seen;
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + 3 <= count; ++i) {
      std::string trigram = folded.substr(starts[i], starts[i + 3] - starts[i]);
      if (seen.insert(trigram).second) trigrams.push_back(std::move(trigram));
    }
    return std::optional(TrigramSearch{false, joined(trigrams, " AND ")});
  }

  Statement select(lease,
                   "SELECT term FROM temp.message_search_terms WHERE term >= ? AND term < ? "
                   "LIMIT ?");
  // Every term that begins with the query sorts below the query and 0xFF.
  select.BindAll(folded, folded + "\xFF", kMaxPrefixTerms + 1);
  std::vector<std::string> terms;
  for (;;) {
    auto row = select.Step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    auto term = select.Text(0);
    if (term.substr(0, folded.size()) == folded) terms.emplace_back(term);
  }
  if (static_cast<std::int64_t>(terms.size()) > kMaxPrefixTerms) {
    return std::optional<TrigramSearch>();
  }
  if (terms.empty()) return std::optional(TrigramSearch{true, ""});
  return std::optional(TrigramSearch{false, joined(terms, " OR ")});
}

}  // namespace quorvel::sqlite
