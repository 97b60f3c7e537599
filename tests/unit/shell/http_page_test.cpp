/*
 * Exercises how the shell serves its page over HTTP and how it pushes events to readers. The page
 * half places a marker tag in HTML and looks up page files by request path. The event half formats
 * a name and payload as a text record, queues records for each open reader of a hub, and collapses
 * repeated names to the newest payload. A reader receives only what is published after it was
 * opened, takes its queue with Next, and is closed when it lags too far or when the hub closes.
 */
#include "shell/http_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/http_events.h"
#include "shell/latest_events.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// Must match the inserted tag byte for byte, since the tests below compare and search for this
// exact text.
constexpr std::string_view kMarker = R"(<meta name="quorvel-bridge" content="http">)";

TEST(InjectBridgeMarker, LandsInTheHead) {
  const std::string m(kMarker);
  struct Case {
    std::string name;
    std::string html;
    std::string want;
  };
  // The cases go from the best insertion point to the weakest: after the head tag, else after the
  // html tag, else after the doctype, else at the very start. The header case guards against
  // matching "<head" as a mere prefix of "<header>".
  const std::vector<Case> cases = {
      {"explicit head", "<!doctype html><html><head><title>Q</title></head></html>",
       "<!doctype html><html><head>" + m + "<title>Q</title></head></html>"},
      {"head with attributes and upper case", "<HTML><HEAD lang=zh><meta charset=utf-8>",
       "<HTML><HEAD lang=zh>" + m + "<meta charset=utf-8>"},
      {"a <header> is not the head", "<!doctype html><body><header>x</header>",
       "<!doctype html>" + m + "<body><header>x</header>"},
      {"no head: after the doctype", "<!doctype html><meta charset=utf-8><p>Quorvel</p>",
       "<!doctype html>" + m + "<meta charset=utf-8><p>Quorvel</p>"},
      {"no head: after the html tag", "<!DOCTYPE html>\n<html lang=\"zh\"><body>",
       "<!DOCTYPE html>\n<html lang=\"zh\">" + m + "<body>"},
      {"bare fragment", "<p>x</p>", m + "<p>x</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(InjectBridgeMarker(c.html), c.want) << c.name;
}

TEST(ServePageFile, IndexIsMarkedAndUnknownPathsAreNot) {
  auto index = ServePageFile("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find(kMarker), std::string::npos);
  EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
  // Paths that are not page files give an empty result, including one that climbs out with "..".
  EXPECT_FALSE(ServePageFile("/nope.js"));
  EXPECT_FALSE(ServePageFile("/csp.txt"));
  EXPECT_FALSE(ServePageFile("/../migrations/001_initial.sql"));
  EXPECT_NE(PageContentSecurityPolicy().find("frame-ancestors 'none'"), std::string::npos);
}

TEST(EventRecord, FramesNameAndPayload) {
  EXPECT_EQ(EventRecord("outgoing:close", "null"), "event: outgoing:close\ndata: null\n\n");
  // An empty payload is written as null, so the record still has a data field.
  EXPECT_EQ(EventRecord("outgoing:close", ""), "event: outgoing:close\ndata: null\n\n");
  // A pretty-printed payload stays one event: each line its own data field.
  EXPECT_EQ(EventRecord("assistant:stream:op-1", "{\n  \"a\": 1\r\n}"),
            "event: assistant:stream:op-1\ndata: {\ndata:   \"a\": 1\ndata: }\n\n");
  // A caller-chosen identifier must not smuggle in a second event.
  EXPECT_EQ(EventRecord("assistant:stream:x\nevent: forged", "null"), std::nullopt);
  // A record without a name is refused, just like a name with a line break in it.
  EXPECT_EQ(EventRecord("", "null"), std::nullopt);
}

TEST(EventStreams, DeliverInOrderAndDropAReaderThatFallsBehind) {
  EventStreams hub;
  auto reader = hub.Open();
  auto laggard = hub.Open();
  hub.Publish("a", "1");
  hub.Publish("b", "2");
  auto records = reader->Next(1s);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "event: a\ndata: 1\n\n");
  EXPECT_EQ(records[1], "event: b\ndata: 2\n\n");

  // The laggard already holds a and b, so these kMaxQueuedRecords ticks push it past the limit.
  // The reader drains after each publish and stays open. A wait of 0ms takes what is queued
  // without pausing.
  for (std::size_t i = 0; i < EventStreams::kMaxQueuedRecords; ++i) {
    hub.Publish("tick", "0");
    reader->Next(0ms);
  }
  EXPECT_TRUE(reader->open());
  EXPECT_FALSE(laggard->open());
  // Dropping a laggard also discards its queue, so it gets no partial backlog.
  EXPECT_TRUE(laggard->Next(0ms).empty());

  hub.CloseAll();
  EXPECT_FALSE(reader->open());
  // Closing the hub is final: a reader opened afterwards is handed out already closed.
  EXPECT_FALSE(hub.Open()->open());
}

TEST(EventStreams, ALatestRecordReplacesTheQueuedOneOfItsName) {
  EventStreams hub;
  auto reader = hub.Open();
  hub.Publish("assistant:stream:a", "1", true);
  hub.Publish("assistant:stream:b", "1", true);
  hub.Publish("other", "1");
  // Replaces the queued "1" in place, so stream a keeps its position ahead of b.
  hub.Publish("assistant:stream:a", "2", true);
  // The queued "other" was published without the latest flag, so it is not replaced and both
  // records are delivered.
  hub.Publish("other", "2", true);
  auto records = reader->Next(1s);
  EXPECT_EQ(records,
            (std::vector<std::string>{"event: assistant:stream:a\ndata: 2\n\n",
                                      "event: assistant:stream:b\ndata: 1\n\n",
                                      "event: other\ndata: 1\n\n", "event: other\ndata: 2\n\n"}));
  // Once delivered, the next one queues again.
  hub.Publish("assistant:stream:a", "3", true);
  EXPECT_EQ(reader->Next(1s), std::vector<std::string>{"event: assistant:stream:a\ndata: 3\n\n"});
}

TEST(LatestEvents, OneDeliveryPerNameCarriesTheNewest) {
  LatestEvents latest;
  EXPECT_TRUE(latest.Offer("a", "1"));
  // False means a delivery for this name is already pending; the payload is still stored, which is
  // why Take then returns "2".
  EXPECT_FALSE(latest.Offer("a", "2"));
  EXPECT_TRUE(latest.Offer("b", "1"));
  EXPECT_EQ(latest.Take("a"), "2");
  EXPECT_EQ(latest.Take("a"), std::nullopt);
  EXPECT_TRUE(latest.Offer("a", "3"));
  EXPECT_EQ(latest.Take("a"), "3");
  EXPECT_EQ(latest.Take("b"), "1");
}

TEST(EventStreams, NextWakesOnPublish) {
  EventStreams hub;
  auto reader = hub.Open();
  // The pause makes it likely that Next is already waiting when the record arrives. The 10s wait
  // is only an upper bound.
  std::thread publisher([&] {
    std::this_thread::sleep_for(50ms);
    hub.Publish("late", "null");
  });
  auto records = reader->Next(10s);
  // Joined before any ASSERT, because a failing ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  publisher.join();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "event: late\ndata: null\n\n");
}

}  // namespace
}  // namespace quorvel::shell
