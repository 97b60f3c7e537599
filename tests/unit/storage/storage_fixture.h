// A storage service as start-up builds it, over a real store holding the
// cache rows of cache_rows.h and a real location manager on a temporary root
// whose file system reports plenty of room unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "adapters/storage/location/environment.h"
#include "adapters/storage/location/manager.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/storage/service.h"
#include "unit/location/location_test_support.h"
#include "unit/storage/cache_rows.h"

namespace quorvel::storage::testing {

using namespace std::chrono_literals;

// 2^40 bytes, or 1 TiB, far more than the seeded database could need for a compaction.
constexpr std::uint64_t kPlenty = 1ull << 40;

// The store, with a switch that holds a cleaning inside its first statement.
class HeldStore final : public Repository {
 public:
  explicit HeldStore(std::shared_ptr<sqlite::Store> store) : store_(std::move(store)) {}
  Result<CacheUsage> StorageUsage(const Context& ctx) override { return store_->StorageUsage(ctx); }
  Result<void> ClearStorageCache(const Context& ctx, std::string_view category,
                                 std::int64_t cutoff) override {
    // A set failure wins over the hold and returns before the real store is reached, so no rows
    // change.
    if (failure) return failure;
    // Read without the mutex, so a test must set hold before it starts the cleaning thread.
    if (hold) {
      std::unique_lock lock(mu);
      // Set under the mutex before waiting, so WaitEntered sees it whether it is called before or
      // after this point.
      entered = true;
      cv.notify_all();
      // Waiting gives up the mutex, which lets Release take it and clear hold. The cleaning then
      // goes on to the real store.
      cv.wait(lock, [&] { return !hold; });
    }
    return store_->ClearStorageCache(ctx, category, cutoff);
  }
  Result<void> CompactStorage(const Context& ctx) override {
    // Counts attempts, so a compaction that fails in the store is included.
    ++compactions;
    return store_->CompactStorage(ctx);
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  // Nothing sets entered back to false, so this waits for the first held cleaning in a test and
  // returns at once after that.
  void WaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }

  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  bool entered = false;
  Error failure;
  std::atomic<int> compactions{0};

 private:
  std::shared_ptr<sqlite::Store> store_;
};

class StorageFixture : public ::testing::Test {
 protected:
  // The order matters: the disk figures are set before the manager reads them, the manager
  // supplies the directory, and the store opens the database before the raw connection seeds its
  // tables. HeldStore then wraps that same store for the service.
  void SetUp() override {
    fs->space = platform::DiskSpace{kPlenty, kPlenty};
    auto opened = location::Manager::Open(root.path(), fs);
    ASSERT_TRUE(opened) << opened.error().Text();
    manager = std::move(*opened);
    data = manager->Directory();
    std::filesystem::create_directories(data);
    auto store = sqlite::Store::Open(ctx, data + "/mailbox.db", "");
    ASSERT_TRUE(store) << store.error().Text();
    sqliteStore = *store;
    raw = std::make_unique<sqlite::testing::Raw>(data + "/mailbox.db");
    SeedCacheRows(*raw);
    held = std::make_shared<HeldStore>(sqliteStore);
    service = std::make_shared<Service>(held, std::make_shared<location::Environment>(manager),
                                        [this] { ++notified; });
  }
  void TearDown() override {
    // Both connections to the database are let go here, before the temporary root is destroyed
    // with the other members.
    raw.reset();
    sqliteStore->Close();
  }
  // Saves through the manager and not through the service, so the service's Save plays no part in
  // the setup.
  void Automatic(std::int64_t days = 7) {
    ASSERT_TRUE(manager->SaveSettings({true, days, true, true, true}));
  }
  // A temporary copy of an opened attachment, last changed `age` ago.
  void TemporaryFile(const std::string& name, std::chrono::seconds age) {
    const std::string path = data + "/opened-attachments/" + name;
    location::testing::WriteText(path, "copy");
    // File times use their own clock, whose epoch may differ from the system clock's, so the age
    // is subtracted from that clock's present.
    const auto when = std::filesystem::file_time_type::clock::now() - age;
    std::filesystem::last_write_time(path, when);
  }
  bool Exists(const std::string& name) {
    return std::filesystem::exists(data + "/opened-attachments/" + name);
  }
  long long Count(const std::string& sql) { return raw->Int(sql); }
  const std::string& dataDirectory() const { return data; }

  const Context ctx = Context::Background();
  // Declared before the members that work on files below it, so it is destroyed after them.
  location::testing::TempDir root;
  std::shared_ptr<location::testing::FaultyFileSystem> fs =
      std::make_shared<location::testing::FaultyFileSystem>();
  std::shared_ptr<location::Manager> manager;
  std::string data;
  std::shared_ptr<sqlite::Store> sqliteStore;
  std::unique_ptr<sqlite::testing::Raw> raw;
  std::shared_ptr<HeldStore> held;
  std::shared_ptr<Service> service;
  // Atomic because the service can call back from a test's cleaning thread while the main thread
  // reads the count.
  std::atomic<int> notified{0};
};

}  // namespace quorvel::storage::testing
