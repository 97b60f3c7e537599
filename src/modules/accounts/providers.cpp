/*
 * Looks up preset providers in a constant table and answers, from the row found, whether a domain
 * is accepted and which host serves it.
 */
#include "modules/accounts/providers.h"

#include <array>

namespace quorvel::accounts {
namespace {

const std::array<ProviderInfo, 11> kProviders = {{
    {"gmail", "Gmail", {}, "imap.gmail.com"},
    {"microsoft", "Microsoft", {}, "outlook.office365.com"},
    {"qq", "QQ 邮箱", {"qq.com", "foxmail.com"}, "imap.qq.com"},
    // NetEase serves each domain from its own host: "imap." + domain.
    {"netease", "网易邮箱", {"163.com", "126.com", "yeah.net"}, ""},
    {"icloud", "iCloud", {"icloud.com", "me.com", "mac.com"}, "imap.mail.me.com"},
    {"yandex",
     "Yandex",
     {"yandex.com", "yandex.ru", "ya.ru", "yandex.by", "yandex.kz"},
     "imap.yandex.com"},
    {"naver", "Naver", {"naver.com"}, "imap.naver.com"},
    {"kakao", "Kakao Mail", {"kakao.com"}, "imap.kakao.com"},
    {"linuxdo", "LINUX DO", {"linux.do"}, "mail.linux.do"},
    {"custom", "自定义邮箱", {}, ""},
    {"quorvel", "Quorvel", {}, ""},
}};

}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed.
const ProviderInfo* FindProvider(std::string_view key) {
  for (const auto& provider : kProviders) {
    if (provider.Key == key) return &provider;
  }
  return nullptr;
}

bool AcceptsDomain(const ProviderInfo& provider, std::string_view domain) {
  // Here "example.com" passes and "localhost" does not. Listed domains are compared exactly, so
  // "QQ.com" fails against "qq.com".
  if (provider.Domains.empty()) return domain.find('.') != std::string_view::npos;
  for (std::string_view accepted : provider.Domains) {
    if (accepted == domain) return true;
  }
  return false;
}

std::string HostFor(const ProviderInfo& provider, std::string_view domain) {
  // "163.com" gives "imap.163.com". The domain is not checked here, so AcceptsDomain has to come
  // first.
  if (provider.Key == kNetEase) return "imap." + std::string(domain);
  return std::string(provider.Host);
}

}  // namespace quorvel::accounts
