// The POP3 replies we read (RFC 1939): status lines, the response codes of
// RFC 2449 §8 / RFC 3206 on "-ERR" lines, a LIST scan line and the UIDL
// listing with every bound on its entries. Pure functions on text already
// read, so that hostile servers can be fuzzed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quorvel::pop3 {

// A status or listing line, CR LF included.
inline constexpr std::size_t kMaxLine = 4096;
// A command line, without its CR LF.
inline constexpr std::size_t kMaxCommand = 1100;
inline constexpr std::size_t kMaxEntries = 100000;
inline constexpr std::uint32_t kMaxMessageNumber = 1000000;

// The text after "+OK", trimmed, when the line is exactly "+OK" or begins
// with "+OK "; nullopt for "-ERR …" and anything else ("+OKx" included).
std::optional<std::string_view> OkText(std::string_view line);

// The response code in brackets that opens the text of an "-ERR" line
// ("IN-USE", "SYS/TEMP", "AUTH"), upper-cased; empty when there is none.
std::string ErrorCode(std::string_view line);

// The octet count of a LIST reply's text "n size" for message `number`;
// nullopt when the text is not that.
std::optional<std::uint64_t> ListedSize(std::string_view text, std::uint32_t number);

struct Entry {
  std::uint32_t number = 0;
  std::string uid;

  bool operator==(const Entry&) const = default;
};

// Collects the lines of a UIDL listing. Any refused line makes the whole
// listing unusable (POP3_UIDL_REQUIRED).
class Listing {
 public:
  // One line without its CR LF, not the terminating ".".
  Error Add(std::string_view line);
  // The entries by ascending message number.
  std::vector<Entry> Sorted() &&;

 private:
  std::vector<Entry> entries_;
  std::set<std::uint32_t> numbers_;
  std::set<std::string, std::less<>> uids_;
};

// The custom failure of a server whose UIDL listing cannot be used.
Error UIDLRequired();

}  // namespace quorvel::pop3
