// Fuzzes the settings files people may edit by hand: the sync settings and
// the storage location configuration. Whatever they decode to must be written
// back and read again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/storage/location/config.h"
#include "adapters/storage/preferences/sync_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto sync = quorvel::preferences::DecodeSyncSettings(text);
  if (!sync.Err) {
    auto again = quorvel::preferences::DecodeSyncSettings(
        quorvel::preferences::EncodeSyncSettings(sync.Values));
    if (again.Err || !(again.Values == sync.Values)) std::abort();
  }

  const auto defaults = quorvel::location::DefaultConfig("/srv/quorvel");
  if (auto config = quorvel::location::DecodeConfig(text, defaults)) {
    auto again =
        quorvel::location::DecodeConfig(quorvel::location::EncodeConfig(*config), defaults);
    if (!again || !(*again == *config)) std::abort();
  }
  return 0;
}
