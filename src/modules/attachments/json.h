// The JSON form of File: the metadata column of the attachment cache and the
// records the file bindings send to the page.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/attachments/records.h"

namespace quorvel::attachments {

// {"id","name","type","bytes","cached"} and "encoding" when it is not empty.
std::string FileJSON(const File& file);
// Lenient: unknown keys ignored, missing ones zero; a wrong type is an error.
Result<File> ParseFileJSON(std::string_view text);

}  // namespace quorvel::attachments
