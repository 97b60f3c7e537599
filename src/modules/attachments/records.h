// Attachment records shared by every part of the program that lists, fetches,
// stores or sends attachments: the listed File, its Key, and Content (a File
// with its bytes, never sent to the page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/mail/records.h"

namespace quorvel::attachments {

// Content of one attachment: stored, imported and exported alike.
inline constexpr std::size_t kMaxContentBytes = 20971520;  // 20 MiB
inline constexpr std::size_t kMaxCatalogEntries = 200;
inline constexpr char kUnnamed[] = "未命名附件";

struct File {
  std::string ID;
  std::string Name;
  std::string Type;
  std::int64_t Bytes = 0;
  bool Cached = false;
  std::string Encoding;  // lower case; omitted from JSON when empty

  bool operator==(const File&) const = default;
};

struct Key {
  mail::MessageKey Message;
  std::string ID;

  bool operator==(const Key&) const = default;
};

struct Content {
  attachments::File File;
  std::string Data;  // bytes

  bool operator==(const Content&) const = default;
};

}  // namespace quorvel::attachments
