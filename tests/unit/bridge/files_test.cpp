// The Files object over a real store and the attachment and draft services,
// with a scripted receiver (a download that runs until it is cancelled) and a
// desktop whose dialogs answer as the test says.
#include "bridge/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "adapters/files/files.h"
#include "core/crypto.h"
#include "modules/attachments/errors.h"
#include "unit/outgoing/draft_fixture.h"

namespace quorvel::bridge {
namespace {

using namespace std::chrono_literals;
using outgoing::testing::kAccount;

// 1 << 20 is 1048576 bytes.
constexpr std::size_t kMiB = 1 << 20;
const std::string kMessage = "inbox-7-21";

// Holds every fetch until its context ends.
class HeldReceiver : public attachments::Receiver {
 public:
  Result<std::vector<attachments::File>> ListFiles(const Context&, const accounts::Profile&,
                                                   std::string_view, std::uint32_t,
                                                   std::uint32_t) override {
    return std::vector<attachments::File>{};
  }
  Result<attachments::Content> FetchFile(const Context& ctx, const accounts::Profile&,
                                         std::string_view, std::uint32_t, std::uint32_t,
                                         const attachments::File&,
                                         const attachments::Progress& progress) override {
    // Counted before the wait, so a test can tell that a download has reached the receiver. The
    // counter is atomic because the fetch runs while the test thread reads it.
    ++fetches;
    progress(10, 100);
    while (!ctx.Done()) std::this_thread::sleep_for(5ms);
    // Reached only once the context is done, so a fetch never yields content. A test that lets one
    // start has to cancel it.
    return ctx.Err();
  }
  std::atomic<int> fetches{0};
};

// Records what the Files object asks of the desktop and answers dialogs from the public fields. A
// test sets savePath or chosen before the call and reads titles, launched or saved afterwards.
class ScriptedDesktop : public shell::Desktop {
 public:
  void Emit(std::string_view, std::string_view) override {}
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::string> SaveFile(const Context&, const std::string& title,
                               const std::string& name) override {
    titles.push_back(title + " " + name);
    // An empty savePath stands for a dialog the user closed, which is the state a test starts
    // with.
    if (savePath.empty()) return Error(shell::kDialogCanceled);
    return savePath;
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string& title) override {
    titles.push_back(title);
    return chosen;
  }
  Error OpenFile(const Context&, const std::string& path, const std::string& type) override {
    launched.push_back({path, type});
    return {};
  }
  void Saved(const std::string& path) override { saved.push_back(path); }

  std::string savePath;
  std::vector<std::string> chosen;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, std::string>> launched;
  std::vector<std::string> saved;
};

// Builds the Files object on a real store for each test, with the held receiver and the scripted
// desktop at its edges. The tests act through files and prepare the state behind it with Cache,
// SavedDraft and WriteFile.
class FilesObject : public outgoing::testing::DraftStore {
 protected:
  void SetUp() override {
    DraftStore::SetUp();
    tasks = std::make_unique<TaskGroup>(Context::Background());
    files = std::make_unique<Files>(*tasks);
    drafts = std::make_shared<outgoing::Service>(
        store_, vault_, sender_, std::make_shared<outgoing::testing::StoredReplies>(store_),
        std::make_shared<mime::AddressListParser>());
    auto service = std::make_shared<attachments::Service>(store_, vault_, receiver, nullptr);
    opened = dir_.File("opened-attachments");
    // The gate is opened here, so no test waits for it. The desktop is passed as a plain pointer
    // to a fixture member, which has to outlive its use by files.
    files->Ready(
        std::make_shared<FilesServices>(FilesServices{service, store_, drafts, opened, &desktop}));
    InsertReceived(kMessage, "files", "sender@example.com");
    // Sections 2, 3 and 4 are listed but have no content yet. Other ids, such as 9 or 10001, are
    // outside the catalogue, and the tests rely on that difference.
    std::vector<attachments::File> catalog;
    for (const char* id : {"2", "3", "4"}) {
      catalog.push_back({id, std::string("file") + id + ".zip", "application/zip", 100, false, ""});
    }
    ASSERT_FALSE(store_->SaveFileList(ctx_, {kAccount, kMessage}, catalog));
  }
  void TearDown() override {
    // Jobs are ended first, while files, the store and the receiver they work with still exist.
    // files was built on *tasks, so it goes before the group is destroyed.
    tasks->Shutdown(10s);
    files.reset();
    DraftStore::TearDown();
  }

  attachments::Key Key(const std::string& id) const { return {{kAccount, kMessage}, id}; }
  // Stores content directly, so that a later call finds it without the receiver. The type is
  // application/octet-stream whatever the name says.
  void Cache(const std::string& id, const std::string& name, const std::string& data) {
    attachments::Content content{{id, name, "application/octet-stream", 0, true, ""}, data};
    ASSERT_FALSE(store_->SaveFile(ctx_, Key(id), content));
  }
  // Polls up to 2000 times with 5 ms between, about 10 s in all. A Status that answers an error
  // counts as not ended, so an unknown job id uses up the full time and then fails the test.
  FileStatus WaitForEnd(const std::string& job) {
    for (int i = 0; i < 2000; ++i) {
      auto status = files->Status(job);
      if (!status.Error && !status.Data.Running) return status.Data;
      std::this_thread::sleep_for(5ms);
    }
    // ASSERT_ macros return without a value and cannot be used in a function that returns one,
    // hence ADD_FAILURE and an empty status.
    ADD_FAILURE() << "job did not end";
    return {};
  }
  // A saved draft of kAccount with the given files imported and listed.
  outgoing::Draft SavedDraft(const std::vector<std::pair<std::string, std::size_t>>& attached) {
    // The first save supplies the ID under which the files are inserted; they can be listed on the
    // draft only after that. This is why a draft with attachments is saved twice.
    auto saved = drafts->Save(ctx_, outgoing::testing::NewDraft());
    EXPECT_FALSE(saved.Err) << saved.Err.Text();
    if (attached.empty()) return saved.Draft;
    outgoing::Draft draft = saved.Draft;
    std::vector<std::string> ids;
    for (const auto& [id, bytes] : attached) {
      InsertFile(draft.ID, id, static_cast<std::int64_t>(bytes));
      ids.push_back(id);
    }
    // Works on the draft as the first save returned it, so the second save updates that draft and
    // does not start from a new one.
    draft.AttachmentIDs = ids;
    saved = drafts->Save(ctx_, draft);
    EXPECT_FALSE(saved.Err) << saved.Err.Text();
    return saved.Draft;
  }
  // Returns the full path, which is what a dialog would give. With bytes set to 0 it leaves an
  // empty file for the caller to fill.
  std::string WriteFile(const std::string& name, std::size_t bytes, char fill = 'x') {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
    return path;
  }

  std::shared_ptr<HeldReceiver> receiver = std::make_shared<HeldReceiver>();
  ScriptedDesktop desktop;
  std::string opened;
  std::unique_ptr<TaskGroup> tasks;
  std::shared_ptr<outgoing::Service> drafts;
  std::unique_ptr<Files> files;
};

TEST_F(FilesObject, TwoJobsRunAThirdIsBusyAndCancelFreesTheSlot) {
  auto first = files->Download(Key("2"));
  auto second = files->Download(Key("3"));
  ASSERT_FALSE(first.Error);
  ASSERT_FALSE(second.Error);
  EXPECT_TRUE(first.Data.Running);
  EXPECT_EQ(first.Data.ID.size(), 36u);
  auto third = files->Download(Key("4"));
  ASSERT_TRUE(third.Error);
  EXPECT_EQ(third.Error->Code, "BUSY");

  while (receiver->fetches < 2) std::this_thread::sleep_for(5ms);
  // These are the numbers HeldReceiver reports, 10 of 100, and not the 100 bytes of the catalogue
  // entry alone.
  EXPECT_EQ(files->Status(first.Data.ID).Data.Current, 10);
  EXPECT_EQ(files->Status(first.Data.ID).Data.Total, 100);
  EXPECT_FALSE(files->Cancel(first.Data.ID));
  // Status is asked once, without polling: when Cancel returns, the job must already have ended
  // with its error in place.
  auto canceled = files->Status(first.Data.ID);
  ASSERT_FALSE(canceled.Error);
  EXPECT_FALSE(canceled.Data.Running);
  ASSERT_TRUE(canceled.Data.Error);
  EXPECT_EQ(canceled.Data.Error->Code, "CANCELED");
  EXPECT_EQ(canceled.Data.Error->Message, "附件操作已取消。");
  // The slot was given back before Cancel returned.
  auto again = files->Download(Key("4"));
  EXPECT_FALSE(again.Error);
  // Held downloads do not finish by themselves, so the two that remain are cancelled here.
  EXPECT_FALSE(files->Cancel(second.Data.ID));
  EXPECT_FALSE(files->Cancel(again.Data.ID));

  for (const char* unknown : {"", "no-such-job"}) {
    // The empty id and an unknown one are treated alike, by Status and by Cancel.
    ASSERT_TRUE(files->Status(unknown).Error);
    EXPECT_EQ(files->Status(unknown).Error->Code, "ATTACHMENT_UNAVAILABLE");
    EXPECT_EQ(files->Cancel(unknown)->Code, "ATTACHMENT_UNAVAILABLE");
  }
}

TEST_F(FilesObject, DownloadsOfCachedAndUnlistedFiles) {
  Cache("2", "file2.zip", std::string(300, 'z'));
  auto cached = WaitForEnd(files->Download(Key("2")).Data.ID);
  EXPECT_FALSE(cached.Error);
  // Neither the 100 of the catalogue nor the 0 passed by Cache comes back: 300 is the length of
  // the stored data, and a finished job reports it as both current and total.
  EXPECT_EQ(cached.Current, 300);
  EXPECT_EQ(cached.Total, 300);
  // Sections outside the catalogue (and outside what IMAP allows) never reach the receiver.
  for (const char* section : {"0", "10001"}) {
    SCOPED_TRACE(section);
    // The id is well formed, so a job starts and the refusal appears in the status of that job.
    auto started = files->Download(Key(section));
    ASSERT_FALSE(started.Error);
    auto ended = WaitForEnd(started.Data.ID);
    ASSERT_TRUE(ended.Error);
    EXPECT_EQ(ended.Error->Code, "ATTACHMENT_INVALID");
  }
  // Covers the cached file too: its content came from the store and no fetch was made.
  EXPECT_EQ(receiver->fetches, 0);
  // An id that is not a section at all is refused by Download itself, before there is a job to ask
  // about.
  auto malformed = files->Download({{kAccount, kMessage}, "../x"});
  ASSERT_TRUE(malformed.Error);
  EXPECT_EQ(malformed.Error->Code, "ATTACHMENT_INVALID");
}

TEST_F(FilesObject, OpensAllowedTypesFromTheHashedFolder) {
  // The upper-case extension must still be recognised. The type expected below is application/pdf,
  // although Cache stored application/octet-stream.
  Cache("2", "report.PDF", "%PDF-1.7 body");
  Cache("3", "setup.exe", "MZ");
  EXPECT_FALSE(files->Open(Key("2")));
  // The folder name is the hash of account, message and file id joined by slashes. Files with the
  // same name from different messages therefore do not overwrite each other, and the name from the
  // mail is used only for the last part of the path.
  const std::string folder = opened + "/" + Sha256Hex(kAccount + "/" + kMessage + "/" + "2");
  ASSERT_EQ(desktop.launched.size(), 1u);
  EXPECT_EQ(desktop.launched[0].first, folder + "/report.PDF");
  EXPECT_EQ(desktop.launched[0].second, "application/pdf");
  EXPECT_EQ(sqlite::testing::ReadFile(folder + "/report.PDF"), "%PDF-1.7 body");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: 0700 lets only the
  // owner into the folder, and 0600 below lets only the owner read or write the copy.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/report.PDF").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto refused = files->Open(Key("3"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, "ATTACHMENT_OPEN_FAILED");
  EXPECT_EQ(refused->Message, "无法直接打开此文件类型，请使用另存为后自行打开。");
  // File 4 is listed but has no stored content. Open fails with a different code than for a
  // refused type.
  auto notCached = files->Open(Key("4"));
  ASSERT_TRUE(notCached);
  EXPECT_EQ(notCached->Code, "ATTACHMENT_UNAVAILABLE");
  // Still the one launch of the PDF: neither failure got as far as the desktop.
  EXPECT_EQ(desktop.launched.size(), 1u);
}

TEST_F(FilesObject, SaveAsExportsAfterTheDownload) {
  Cache("2", "file2.zip", "zip bytes");
  // A closed dialog is no job and no error.
  auto closed = files->SaveAs(Key("2"));
  // Closing the dialog is a choice and not a failure, so the caller recognises it by the empty job
  // id.
  EXPECT_FALSE(closed.Error);
  EXPECT_TRUE(closed.Data.ID.empty());
  EXPECT_FALSE(closed.Data.Running);
  ASSERT_EQ(desktop.titles.size(), 1u);
  EXPECT_EQ(desktop.titles[0], "保存邮件附件 file2.zip");

  desktop.savePath = dir_.File("saved.zip");
  // The content is cached, so this job ends without the receiver; with the held one a real
  // download would never finish.
  auto started = files->SaveAs(Key("2"));
  ASSERT_FALSE(started.Error);
  EXPECT_FALSE(WaitForEnd(started.Data.ID).Error);
  EXPECT_EQ(sqlite::testing::ReadFile(desktop.savePath), "zip bytes");
  // The desktop is told of the saved path once, and the closed dialog before it added nothing.
  EXPECT_EQ(desktop.saved, std::vector<std::string>{desktop.savePath});
  // Unlike Download, which starts a job for an unlisted section, SaveAs refuses it in its own
  // answer.
  auto unlisted = files->SaveAs(Key("9"));
  ASSERT_TRUE(unlisted.Error);
  EXPECT_EQ(unlisted.Error->Code, "ATTACHMENT_INVALID");
}

TEST(FilesExport, AFailedExportLeavesTheTargetAndNoTemporaryFile) {
  sqlite::testing::TempDir dir;
  const std::string target = dir.File("kept.txt");
  // The first export creates the file whose content must survive the failures below.
  ASSERT_FALSE(files::Export(target, "first"));
  // A target that is a directory cannot be replaced: the rename fails.
  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_TRUE(files::Export(dir.File("folder"), "second").Is(attachments::kAttachmentUnavailable));
  EXPECT_TRUE(
      files::Export(dir.File("missing/x.txt"), "second").Is(attachments::kAttachmentUnavailable));
  struct Refused {
    std::string path;
    std::size_t bytes;
  };
  // These are refused as invalid and not as unavailable: a relative path, paths under /proc and
  // /dev, and data one byte over 20 MiB, that is 20971521 bytes. The last one aims at the existing
  // target, so a write before the size check would show in its content.
  for (const auto& r : {Refused{"relative.txt", 1}, Refused{"/proc/self/x", 1},
                        Refused{"/dev/null", 1}, Refused{target, 20 * kMiB + 1}}) {
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(
        files::Export(r.path, std::string(r.bytes, 'a')).Is(attachments::kAttachmentInvalid));
  }
  EXPECT_EQ(sqlite::testing::ReadFile(target), "first");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // A directory_iterator gives entries in no fixed order, so the names are sorted before the
  // comparison. A leftover temporary file would appear as a third name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "kept.txt"}));
}

TEST_F(FilesObject, PickChecksTheDraftCountAndSizeBeforeStoring) {
  const std::string small = WriteFile("notes.txt", 20, 'n');
  const std::string twelve = WriteFile("twelve.bin", 12 * kMiB);
  const std::string nine = WriteFile("nine.bin", 9 * kMiB);
  const std::string fifo = dir_.File("pipe");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Pick has
  // to refuse it without hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::pair<std::string, std::size_t>> eight;
  for (int i = 0; i < 8; ++i) eight.emplace_back("a" + std::to_string(i), 10);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> attached;
    std::vector<std::string> chosen;
    const char* code;
  };
  // The three files of the first case do not exist, so TOO_LARGE shows that the count, 8 + 3 = 11,
  // was checked before any was read. In the second the sum is too large, 12 + 9 = 21 MiB. In the
  // third a good file comes before the bad one, and it must not be stored either.
  const Case cases[] = {
      {"8 + 3 files, refused before reading",
       eight,
       {dir_.File("none1"), dir_.File("none2"), dir_.File("none3")},
       "ATTACHMENT_TOO_LARGE"},
      {"12 + 9 MiB", {}, {twelve, nine}, "ATTACHMENT_TOO_LARGE"},
      {"a FIFO", {}, {small, fifo}, "ATTACHMENT_UNAVAILABLE"},
      {"a folder", {}, {dir_.path().string()}, "ATTACHMENT_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outgoing::Draft draft = SavedDraft(c.attached);
    // Counted after SavedDraft, which inserts attachment rows of its own.
    const long long before = Count("attachment_files");
    desktop.chosen = c.chosen;
    auto picked = files->Pick({kAccount, draft.ID});
    ASSERT_TRUE(picked.Error);
    EXPECT_EQ(picked.Error->Code, c.code);
    EXPECT_FALSE(picked.Data);
    EXPECT_EQ(Count("attachment_files"), before);
  }

  outgoing::Draft sending = SavedDraft({});
  // The state is set directly in the database, as the draft would have it during a send. The
  // chosen file is fine, so the refusal is due to the draft.
  raw_->Exec("UPDATE outgoing SET state = 'sending' WHERE id = '" + sending.ID + "'");
  desktop.chosen = {small};
  auto refused = files->Pick({kAccount, sending.ID});
  ASSERT_TRUE(refused.Error);
  EXPECT_EQ(refused.Error->Code, "DRAFT_CONFLICT");

  outgoing::Draft draft = SavedDraft({{"kept", 30}});
  const std::string page = WriteFile("page.html", 0);
  // WriteFile only made the empty file and its path; this second stream puts the HTML in.
  std::ofstream(page) << "<!DOCTYPE html><p>hi</p>";
  desktop.chosen = {small, page};
  auto picked = files->Pick({kAccount, draft.ID});
  ASSERT_FALSE(picked.Error) << picked.Error->Code;
  ASSERT_EQ(picked.Data->size(), 2u);
  EXPECT_EQ((*picked.Data)[0].Name, "notes.txt");
  EXPECT_EQ((*picked.Data)[0].Type, "text/plain; charset=utf-8");
  EXPECT_EQ((*picked.Data)[0].Bytes, 20);
  EXPECT_TRUE((*picked.Data)[0].Cached);
  EXPECT_EQ((*picked.Data)[1].Type, "text/html; charset=utf-8");
  EXPECT_EQ(desktop.titles.back(), "添加邮件附件");

  // Imported but not yet on the draft's list: hidden from List.
  auto listed = files->List({kAccount, draft.ID});
  ASSERT_FALSE(listed.Error);
  ASSERT_EQ(listed.Data->size(), 1u);
  EXPECT_EQ((*listed.Data)[0].ID, "kept");
}

TEST(FilesJSON, Envelopes) {
  // A job has an error of its own inside data, apart from the error of the call that asked for it.
  // Here both are null, and both must be written out.
  FileStatus status{"job", true, 5, 10, std::nullopt};
  EXPECT_EQ(
      ToJSONText(FileStatusResult{status, std::nullopt}),
      R"({"data":{"id":"job","running":true,"current":5,"total":10,"error":null},"error":null})");
  EXPECT_EQ(ToJSONText(FilesResult{std::nullopt, accounts::Failure{"X", "y"}}),
            R"({"data":null,"error":{"code":"X","message":"y"}})");
  EXPECT_EQ(OperationJSONText(std::nullopt), R"({"error":null})");
}

}  // namespace
}  // namespace quorvel::bridge
