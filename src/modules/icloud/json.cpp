/*
 * Converts the iCloud records to and from JSON. EncodeSession and DecodeSession are the two halves
 * of the stored session and must agree on its keys; they also zero the string values of the JSON
 * trees they work on, since those hold cookies. Decoding checks only the shape of the text, and
 * the service decides afterwards whether the session is usable. The remaining functions serve the
 * page's answers and requests.
 */
#include "modules/icloud/json.h"

#include "core/json_detail.h"
#include "modules/icloud/errors.h"

namespace quorvel::icloud {

namespace {

// Zeroes string values at any depth in place; object keys, and so cookie names, are left as they
// are.
void WipeTree(json::Ordered& value) {
  if (value.is_string()) {
    Wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value) WipeTree(child);
  }
}

// A missing or null key counts as success and leaves the field as it was; only a value of another
// type fails.
bool ReadText(const json::Ordered& object, const char* key, std::string& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

SecureBuffer EncodeSession(const Session& session) {
  json::Ordered value = json::Ordered::object();
  value["host"] = session.Host;
  value["appleId"] = session.AppleID;
  value["dsid"] = session.DSID;
  value["clientId"] = session.ClientID;
  json::Ordered cookies = json::Ordered::object();
  for (const auto& [name, cookie] : session.Cookies) cookies[name] = cookie;
  value["cookies"] = std::move(cookies);
  std::string text = json::Dump(value);
  // The buffer takes its copy before the plain text and the tree are zeroed.
  SecureBuffer stored(text);
  Wipe(text);
  WipeTree(value);
  return stored;
}

Result<Session> DecodeSession(std::string_view text) {
  auto parsed = json::ParseValue(text, kMaxStoredSession, json::Mode::Lenient);
  if (!parsed) return Failure(kSessionInvalid);
  Session session;
  bool ok = parsed->is_object() && ReadText(*parsed, "host", session.Host) &&
            ReadText(*parsed, "appleId", session.AppleID) &&
            ReadText(*parsed, "dsid", session.DSID) &&
            ReadText(*parsed, "clientId", session.ClientID);
  if (ok) {
    auto cookies = parsed->find("cookies");
    if (cookies != parsed->end() && !cookies->is_null()) {
      ok = cookies->is_object();
      // When "cookies" is not an object, ok is already false and the loop body never runs; one
      // value that is not a string ends it.
      for (auto it = cookies->begin(); ok && it != cookies->end(); ++it) {
        ok = it->is_string();
        if (ok) session.Cookies.emplace(it.key(), it->get<std::string>());
      }
    }
  }
  // Runs before the result is tested, so the tree is zeroed on success and on failure alike.
  WipeTree(*parsed);
  if (!ok) {
    WipeCookies(session.Cookies);
    return Failure(kSessionInvalid);
  }
  return session;
}

json::ObjectWriter ToJSON(const Status& status) {
  json::ObjectWriter w;
  w.Field("configured", status.Configured)
      .Field("host", status.Host)
      .Field("appleId", status.AppleID);
  return w;
}

json::ObjectWriter ToJSON(const Alias& alias) {
  json::ObjectWriter w;
  w.Field("email", alias.Email)
      .Field("anonymousId", alias.AnonymousID)
      .Field("label", alias.Label)
      .Field("active", alias.Active);
  return w;
}

void ReadJSON(json::ObjectReader& r, SessionRequest& request) {
  r.Get("accountId", request.AccountID)
      .Get("host", request.Host)
      .Get("appleId", request.AppleID)
      .Get("cookieText", request.CookieText);
}

void ReadJSON(json::ObjectReader& r, ActionRequest& request) {
  r.Get("accountId", request.AccountID)
      .Get("action", request.Action)
      .Get("anonymousId", request.AnonymousID)
      .Get("label", request.Label);
}

}  // namespace quorvel::icloud
