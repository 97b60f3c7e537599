// The preview seed: demo accounts and messages decoded from the bundled JSON
// and inserted into a database that is being created (at schema version 1).
#pragma once

#include <string_view>
#include <vector>

#include "adapters/storage/sqlite/store_internal.h"
#include "core/result.h"
#include "modules/mail/records.h"

namespace quorvel::sqlite {

struct Seed {
  std::vector<mail::Account> Accounts;
  std::vector<mail::Message> Messages;
};

// "invalid bundled demo data: %w" when the text is not a seed object.
Result<Seed> decodeSeed(std::string_view text);

// Inserts the seed with the columns of schema version 1, in seed order.
Error insertSeed(Lease& lease, const Seed& seed);

}  // namespace quorvel::sqlite
