// A synthetic mailbox for the benchmarks: messages in several accounts with
// about 2 KB of search text each, written straight into a store's file, and the
// rare words that about one message in a hundred holds.
#pragma once

#include <random>
#include <string>

#include "modules/mail/records.h"

namespace quorvel::bench {

inline constexpr int kSyntheticAccounts = 5;
inline constexpr const char* kRareWord = "qzxkvw";
inline constexpr const char* kRareChinese = "琥珀";

// Message `i` of account `account`, drawn from `random`.
mail::Message MakeSyntheticMessage(std::mt19937& random, int i, const std::string& account);

// Adds kSyntheticAccounts accounts ("account-0", ...) with `status` and
// `messages` messages spread over them round robin ("inbox-1-<i>"), in one
// transaction on a connection of its own. The file must hold the current
// schema (a Store opened it once). False when any statement fails.
bool FillSyntheticMailbox(const std::string& path, int messages, const char* status);

}  // namespace quorvel::bench
