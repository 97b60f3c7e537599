/*
 * Converts mail records to JSON objects and back, one overload per record type. Writers build an
 * ObjectWriter field by field; readers pull the same keys out of an ObjectReader into a caller's
 * record. Nested records and lists go through the overloads of their element types, so a key
 * changed in a writer must change in its reader too, or stored text no longer loads. Page and
 * Counts are only written. Values are copied as they are; range and pattern checks belong to the
 * service.
 */
#include "modules/mail/json.h"

#include <cstdint>
#include <map>

namespace quorvel::mail {
namespace {

// Turns a count map into an object with one member per entry. std::map iterates in ascending key
// order, so the output order is stable: {inbox: 3, archive: 1} is written with archive first.
json::ObjectWriter CountMap(const std::map<std::string, std::int64_t>& entries) {
  json::ObjectWriter w;
  for (const auto& [key, count] : entries) w.Field(key, count);
  return w;
}

}  // namespace

json::ObjectWriter ToJSON(const MessageKey& value) {
  json::ObjectWriter w;
  w.Field("accountId", value.AccountID).Field("id", value.ID);
  return w;
}

json::ObjectWriter ToJSON(const Account& value) {
  json::ObjectWriter w;
  // The first seven keys are written even when empty; the last four appear only when set, so a
  // consumer must accept their absence.
  w.Field("id", value.ID)
      .Field("provider", value.Provider)
      .Field("name", value.Name)
      .Field("email", value.Email)
      .Field("subtitle", value.Subtitle)
      .Field("status", value.Status)
      .Field("lastSyncedAt", value.LastSyncedAt)
      .FieldOmitEmpty("sourceId", value.SourceID)
      .FieldOmitEmpty("sourceOrigin", value.SourceOrigin)
      .FieldOmitEmpty("serviceName", value.ServiceName)
      .FieldOmitEmpty("receiveProtocol", value.ReceiveProtocol);
  return w;
}

json::ObjectWriter ToJSON(const Attachment& value) {
  json::ObjectWriter w;
  // Size is text, not a number, and is written as a JSON string.
  w.Field("name", value.Name).Field("size", value.Size).Field("type", value.Type);
  return w;
}

json::ObjectWriter ToJSON(const InlineImage& value) {
  json::ObjectWriter w;
  w.Field("cid", value.CID).Field("dataUrl", value.DataURL);
  return w;
}

json::ObjectWriter ToJSON(const ReplyHeaders& value) {
  json::ObjectWriter w;
  w.Field("messageId", value.MessageID)
      .Field("replyTo", value.ReplyTo)
      .Field("references", value.References);
  return w;
}

json::ObjectWriter ToJSON(const Message& value) {
  json::ObjectWriter w;
  // The three members that may be left out come first. Body, InlineImages and Attachments use
  // Field instead, so an absent list stays visible as null and differs from an empty one.
  w.FieldOmitEmpty("recipients", value.Recipients)
      .FieldOmitEmpty("replyHeaders", value.ReplyHeaders)
      .FieldOmitEmpty("deliveryState", value.DeliveryState)
      .Field("id", value.ID)
      .Field("accountId", value.AccountID)
      .Field("sender", value.Sender)
      .Field("address", value.Address)
      .Field("initials", value.Initials)
      .Field("color", value.Color)
      .Field("subject", value.Subject)
      .Field("preview", value.Preview)
      .Field("receivedAt", value.ReceivedAt)
      .Field("unread", value.Unread)
      .Field("starred", value.Starred)
      .Field("folder", value.Folder)
      .Field("category", value.Category)
      .Field("body", value.Body)
      .Field("htmlBody", value.HTMLBody)
      .Field("inlineImages", value.InlineImages)
      .Field("contentVersion", value.ContentVersion)
      .Field("attachments", value.Attachments);
  return w;
}

json::ObjectWriter ToJSON(const ListRequest& value) {
  json::ObjectWriter w;
  w.Field("folder", value.Folder)
      .Field("category", value.Category)
      .Field("filter", value.Filter)
      .Field("ascending", value.Ascending)
      .Field("query", value.Query)
      .Field("accountId", value.AccountID)
      .Field("offset", value.Offset)
      .Field("limit", value.Limit);
  return w;
}

json::ObjectWriter ToJSON(const Page& value) {
  json::ObjectWriter w;
  // Total is a separate value, not the length of Items, so it can exceed the number of rows in
  // this page.
  w.Field("items", value.Items).Field("hasMore", value.HasMore).Field("total", value.Total);
  return w;
}

json::ObjectWriter ToJSON(const Counts& value) {
  json::ObjectWriter w;
  // The three maps become nested objects through CountMap. A key without messages is missing
  // there, so a consumer has to read a missing key as zero.
  w.Field("inboxUnread", value.InboxUnread)
      .Field("scopedUnread", value.ScopedUnread)
      .Field("scopedTotal", value.ScopedTotal)
      .Field("folders", CountMap(value.Folders))
      .Field("accountUnread", CountMap(value.AccountUnread))
      .Field("categories", CountMap(value.Categories));
  return w;
}

json::ObjectWriter ToJSON(const UpdateRequest& value) {
  json::ObjectWriter w;
  // Field keeps the keys of unset members. A request that only stars a message is written with
  // starred true and with unread and folder null, which reads back as the same request.
  w.Field("key", value.Key)
      .Field("unread", value.Unread)
      .Field("starred", value.Starred)
      .Field("folder", value.Folder);
  return w;
}

json::ObjectWriter ToJSON(const ImageRequest& value) {
  json::ObjectWriter w;
  w.Field("key", value.Key).Field("source", value.Source);
  return w;
}

void ReadJSON(json::ObjectReader& r, MessageKey& out) {
  r.Get("accountId", out.AccountID).Get("id", out.ID);
}

void ReadJSON(json::ObjectReader& r, Account& out) {
  // Reads the four optional keys like the others; where the writer left one out, the member ends
  // up empty, so the round trip gives an equal record.
  r.Get("id", out.ID)
      .Get("provider", out.Provider)
      .Get("name", out.Name)
      .Get("email", out.Email)
      .Get("subtitle", out.Subtitle)
      .Get("status", out.Status)
      .Get("lastSyncedAt", out.LastSyncedAt)
      .Get("sourceId", out.SourceID)
      .Get("sourceOrigin", out.SourceOrigin)
      .Get("serviceName", out.ServiceName)
      .Get("receiveProtocol", out.ReceiveProtocol);
}

void ReadJSON(json::ObjectReader& r, Attachment& out) {
  r.Get("name", out.Name).Get("size", out.Size).Get("type", out.Type);
}

void ReadJSON(json::ObjectReader& r, InlineImage& out) {
  r.Get("cid", out.CID).Get("dataUrl", out.DataURL);
}

void ReadJSON(json::ObjectReader& r, ReplyHeaders& out) {
  // A missing or null references member gives nullopt, while [] gives an empty list; the two stay
  // distinct after a round trip.
  r.Get("messageId", out.MessageID).Get("replyTo", out.ReplyTo).Get("references", out.References);
}

void ReadJSON(json::ObjectReader& r, Message& out) {
  // The order of the calls mirrors the writer for easy comparison; members are looked up by key.
  r.Get("recipients", out.Recipients)
      .Get("replyHeaders", out.ReplyHeaders)
      .Get("deliveryState", out.DeliveryState)
      .Get("id", out.ID)
      .Get("accountId", out.AccountID)
      .Get("sender", out.Sender)
      .Get("address", out.Address)
      .Get("initials", out.Initials)
      .Get("color", out.Color)
      .Get("subject", out.Subject)
      .Get("preview", out.Preview)
      .Get("receivedAt", out.ReceivedAt)
      .Get("unread", out.Unread)
      .Get("starred", out.Starred)
      .Get("folder", out.Folder)
      .Get("category", out.Category)
      .Get("body", out.Body)
      .Get("htmlBody", out.HTMLBody)
      .Get("inlineImages", out.InlineImages)
      .Get("contentVersion", out.ContentVersion)
      .Get("attachments", out.Attachments);
}

void ReadJSON(json::ObjectReader& r, ListRequest& out) {
  // A missing offset becomes 0, which ValidateList accepts, but a missing limit becomes 0 too and
  // is refused there, so a list request has to name its limit.
  r.Get("folder", out.Folder)
      .Get("category", out.Category)
      .Get("filter", out.Filter)
      .Get("ascending", out.Ascending)
      .Get("query", out.Query)
      .Get("accountId", out.AccountID)
      .Get("offset", out.Offset)
      .Get("limit", out.Limit);
}

void ReadJSON(json::ObjectReader& r, UpdateRequest& out) {
  // The optionals separate "not mentioned" from "false": {"unread": false} sets Unread to false
  // and marks the message read, while a missing unread leaves nullopt and the flag untouched.
  r.Get("key", out.Key)
      .Get("unread", out.Unread)
      .Get("starred", out.Starred)
      .Get("folder", out.Folder);
}

void ReadJSON(json::ObjectReader& r, ImageRequest& out) {
  r.Get("key", out.Key).Get("source", out.Source);
}

}  // namespace quorvel::mail
