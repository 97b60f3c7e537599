/*
 * Checks the cache of remote images that the store keeps for each message: what a lookup gives
 * before and after a save, which of two saves wins, and how many images and how much text one
 * message may hold. The tests save and look up through the store, and use a raw connection to the
 * same file to count rows and delete a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::TempDir;

constexpr const char* kAccount = "acct-1";

mail::Message Message(const std::string& id) {
  mail::Message m;
  m.AccountID = kAccount;
  m.ID = id;
  m.Subject = "images";
  m.ReceivedAt = "2026-01-02T03:04:05Z";
  m.Folder = "inbox";
  m.Body = std::vector<std::string>{"text"};
  return m;
}

// The address depends on n alone, so the same n with two messages asks for the same source and
// shows whether the cache keeps them apart.
mail::ImageRequest Image(const std::string& message, int n) {
  return {{kAccount, message}, "https://img.example.com/" + std::to_string(n) + ".png"};
}

class StoreImages : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(ctx, path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = *opened;
    raw_ = std::make_unique<Raw>(path_);
    raw_->InsertAccount(kAccount);
    raw_->InsertMessage(Message("m1"));
    raw_->InsertMessage(Message("m2"));
  }
  void TearDown() override { store_->Close(); }

  // A miss is a successful lookup with an empty string, so a failed one returns "?" to stay
  // distinct from it.
  std::string Cached(const mail::ImageRequest& request) {
    auto cached = store_->CachedImage(ctx, request);
    EXPECT_TRUE(cached.has_value()) << cached.error().Text();
    return cached.has_value() ? *cached : "?";
  }

  Context ctx = Context::Background();
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StoreImages, CachesPerMessageAndSourceAndKeepsTheFirst) {
  EXPECT_EQ(Cached(Image("m1", 1)), "");
  ASSERT_FALSE(store_->SaveImage(ctx, Image("m1", 1), "data:image/png;base64,AAAA"));
  // Saving again is no error, but the data is dropped in favor of the first.
  ASSERT_FALSE(store_->SaveImage(ctx, Image("m1", 1), "data:image/png;base64,BBBB"));
  EXPECT_EQ(Cached(Image("m1", 1)), "data:image/png;base64,AAAA");
  EXPECT_EQ(Cached(Image("m2", 1)), "");
  EXPECT_GT(raw_->Int("SELECT cached_at FROM message_images"), 0);
  // Deleting the message removes its images.
  raw_->Exec("DELETE FROM messages WHERE id = 'm1'");
  // The delete went past the store through the raw connection, so the database schema itself has
  // to remove the image rows.
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM message_images"), 0);
}

TEST_F(StoreImages, RefusesTheFortyNinthImageOfAMessage) {
  for (int i = 1; i <= 48; ++i) {
    ASSERT_FALSE(store_->SaveImage(ctx, Image("m1", i), "data:image/gif;base64,R0lG")) << i;
  }
  Error full = store_->SaveImage(ctx, Image("m1", 49), "data:image/gif;base64,R0lG");
  EXPECT_TRUE(full.Is(kInvalidArgument)) << full.Text();
  // The refused image must not have been stored either.
  EXPECT_EQ(Cached(Image("m1", 49)), "");
  // Another message has a cache of its own.
  EXPECT_FALSE(store_->SaveImage(ctx, Image("m2", 49), "data:image/gif;base64,R0lG"));
}

TEST_F(StoreImages, BoundsTheDataURLTextOfAMessage) {
  constexpr std::size_t kLimit = 32 * 1024 * 1024;
  const std::string half(kLimit / 2, 'a');
  // Two halves of 16777216 bytes fill the limit of 33554432. The sources differ, so each save adds
  // a row, and a single further byte is then refused.
  ASSERT_FALSE(store_->SaveImage(ctx, Image("m1", 1), half));
  ASSERT_FALSE(store_->SaveImage(ctx, Image("m1", 2), half));  // exactly the limit
  EXPECT_TRUE(store_->SaveImage(ctx, Image("m1", 3), "a").Is(kInvalidArgument));
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM message_images"), 2);
}

}  // namespace
}  // namespace quorvel::sqlite
