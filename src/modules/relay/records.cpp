/*
 * Converts the relay records to and from JSON, checks the shape of a device session and wipes
 * secrets when their records are destroyed. Where a record has both a writer and a reader, the two
 * use the same field names, so a name must change in both or stored data no longer reads back. The
 * readers copy fields without judging them; token form and lifetime are left to ValidSession, a
 * separate call.
 */
#include "modules/relay/records.h"

#include "core/crypto.h"
#include "core/uuid.h"
#include "modules/mail/json.h"

namespace quorvel::relay {

// Session is copyable, so this runs once per copy, and a copy's tokens live until that copy goes.
Session::~Session() {
  Wipe(AccessToken);
  Wipe(RefreshToken);
}

LoginRequest::~LoginRequest() {
  Wipe(Password);
}

ImportRequest::~ImportRequest() {
  Wipe(Password);
}

Credential::~Credential() {
  Wipe(Secret);
  Wipe(RefreshToken);
  // Taken by reference, so the map's own strings are wiped and not copies of them. Map keys are
  // const, so the cookie names stay as they are.
  for (auto& [name, value] : Cookies) Wipe(value);
}

bool ValidDeviceToken(std::string_view token, std::string_view prefix) {
  // Both bounds are inclusive: 27 and 160 bytes pass. An empty prefix matches any token, so the
  // Config must be filled in for this comparison to have an effect.
  if (token.size() < 27 || token.size() > 160 || token.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (char c : token) {
    // Holds for signed and unsigned char alike: a byte from 0x80 up is either negative, below '!',
    // or above '~'.
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// A lifetime left at its default of 0 fails, while 1 and 86,400 pass. Origin, ExpiresAt and the
// user's address are not looked at here.
bool ValidSession(const Session& session, const Config& config) {
  return ValidUUID(session.User.ID) && ValidDeviceToken(session.AccessToken, config.AccessPrefix) &&
         ValidDeviceToken(session.RefreshToken, config.RefreshPrefix) && session.ExpiresIn >= 1 &&
         session.ExpiresIn <= 86'400;
}

json::ObjectWriter ToJSON(const User& value) {
  json::ObjectWriter w;
  w.Field("id", value.ID).Field("email", value.Email);
  return w;
}

// The output holds both tokens in clear and is not covered by the Session's wipe, so its holder
// must treat it as a secret.
json::ObjectWriter ToJSON(const Session& value) {
  json::ObjectWriter w;
  w.Field("origin", value.Origin)
      .Field("accessToken", value.AccessToken)
      .Field("refreshToken", value.RefreshToken)
      .Field("expiresIn", value.ExpiresIn)
      .Field("expiresAt", value.ExpiresAt)
      .Field("user", value.User);
  return w;
}

json::ObjectWriter ToJSON(const Candidate& value) {
  json::ObjectWriter w;
  w.Field("id", value.ID)
      .Field("provider", value.Provider)
      .Field("email", value.Email)
      .Field("name", value.Name)
      .Field("ready", value.Ready)
      .Field("note", value.Note);
  return w;
}

json::ObjectWriter ToJSON(const Catalog& value) {
  json::ObjectWriter w;
  w.Field("connectionId", value.ConnectionID).Field("accounts", value.Accounts);
  return w;
}

json::ObjectWriter ToJSON(const Selection& value) {
  json::ObjectWriter w;
  w.Field("id", value.ID).Field("provider", value.Provider);
  return w;
}

json::ObjectWriter ToJSON(const ImportItem& value) {
  json::ObjectWriter w;
  w.Field("email", value.Email).Field("account", value.Account);
  // The "error" key is written in both cases, as an object on failure and as null on success, so a
  // reader can test its value without testing for its presence.
  if (value.Error) {
    json::ObjectWriter failure;
    failure.Field("code", value.Error->Code).Field("message", value.Error->Message);
    w.Field("error", std::move(failure));
  } else {
    w.Field("error", nullptr);
  }
  return w;
}

void ReadJSON(json::ObjectReader& r, User& out) {
  r.Get("id", out.ID).Get("email", out.Email);
}

void ReadJSON(json::ObjectReader& r, Session& out) {
  r.Get("origin", out.Origin)
      .Get("accessToken", out.AccessToken)
      .Get("refreshToken", out.RefreshToken)
      .Get("expiresIn", out.ExpiresIn)
      .Get("expiresAt", out.ExpiresAt)
      .Get("user", out.User);
}

void ReadJSON(json::ObjectReader& r, Candidate& out) {
  r.Get("id", out.ID)
      .Get("provider", out.Provider)
      .Get("email", out.Email)
      .Get("name", out.Name)
      .Get("ready", out.Ready)
      .Get("note", out.Note);
}

void ReadJSON(json::ObjectReader& r, Catalog& out) {
  r.Get("connectionId", out.ConnectionID).Get("accounts", out.Accounts);
}

void ReadJSON(json::ObjectReader& r, Selection& out) {
  r.Get("id", out.ID).Get("provider", out.Provider);
}

void ReadJSON(json::ObjectReader& r, LoginRequest& out) {
  r.Get("origin", out.Origin)
      .Get("email", out.Email)
      .Get("password", out.Password)
      .Get("mfaCode", out.MFACode);
}

void ReadJSON(json::ObjectReader& r, ImportRequest& out) {
  r.Get("connectionId", out.ConnectionID)
      .Get("password", out.Password)
      .Get("mfaCode", out.MFACode)
      .Get("accounts", out.Accounts);
}

void ReadJSON(json::ObjectReader& r, Credential& out) {
  // Reads from the same object, so the candidate's fields lie beside the secrets and not in a
  // nested object.
  ReadJSON(r, out.Candidate);
  r.Get("secret", out.Secret)
      .Get("clientId", out.ClientID)
      .Get("authority", out.Authority)
      .Get("refreshToken", out.RefreshToken)
      .Get("icloudHost", out.ICloudHost)
      .Get("appleId", out.AppleID);
  // Cookie names are not fixed, so the keys are listed first and read one by one. A name already
  // in the map gets the new value; other entries already there stay.
  r.Object("cookies", [&out](json::ObjectReader& cookies) {
    for (const std::string& name : cookies.Keys()) {
      std::string value;
      cookies.Get(name, value);
      out.Cookies[name] = std::move(value);
    }
  });
}

}  // namespace quorvel::relay
