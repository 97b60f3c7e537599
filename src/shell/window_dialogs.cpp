// Native file dialogs, modal to the window, answered to the worker thread that
// asked; a call whose context ends closes its dialog. The window tests' build
// can answer them in place of the chooser (shell/window_dialog_seam.h).
#include <future>

#include "shell/window_impl.h"

#if defined(QUORVEL_WINDOW_DIALOG_SEAM)
#include <stdexcept>
#endif

namespace quorvel::shell {

namespace {

// The waiting worker and the GTK callbacks share this through shared_ptr, so it lives until the
// last of them lets go. `dialog` and `answered` are touched only on the main loop and therefore
// need no lock; the promise carries the result across threads.
struct ChooserCall {
  std::promise<Result<std::vector<std::string>>> done;
  GtkFileChooserNative* dialog = nullptr;
  bool answered = false;
};

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<std::shared_ptr<ChooserCall>*>(data);
  auto& c = **call;
  // A promise takes one value, and a second set_value would throw, so the first answer wins and
  // later responses only reach the cleanup below.
  if (!c.answered) {
    c.answered = true;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = files; it != nullptr; it = it->next) {
        // GTK hands over both the strings and the list: each path is copied and then freed here,
        // the list nodes after the loop.
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
      c.done.set_value(std::move(paths));
    } else {
      c.done.set_value(kDialogCanceled);
    }
  }
  if (c.dialog != nullptr) {
    // The pointer is cleared before the reference is dropped, so a cancel task that runs later
    // finds null and leaves the dialog alone.
    GtkFileChooserNative* own = c.dialog;
    c.dialog = nullptr;
    g_object_unref(own);
  }
}

// Runs when the signal handler's closure goes away. It deletes the handler's own heap-allocated
// shared_ptr; the ChooserCall itself goes only if that was the last owner.
void FreeCall(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<ChooserCall>*>(data);
}

}  // namespace

// Blocks the calling worker until the dialog is answered or ctx ends. It must not run on the GTK
// main thread, because the wait would hold up the loop that has to deliver the response.
Result<std::vector<std::string>> WindowDesktop::RunChooser(const Context& ctx,
                                                           GtkFileChooserAction action,
                                                           const std::string& title,
                                                           const std::string& suggestedName,
                                                           bool multiple) {
#if defined(QUORVEL_WINDOW_DIALOG_SEAM)
  // Works on a copy of the answerer, so no lock is held while it runs and it may take as long as
  // it likes.
  if (auto answer = answerer()) {
    DialogKind kind = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? DialogKind::kPickFolder
                      : action == GTK_FILE_CHOOSER_ACTION_SAVE        ? DialogKind::kSaveFile
                                                                      : DialogKind::kOpenFiles;
    return answer(ctx, DialogRequest{kind, title, suggestedName, multiple});
  }
#endif
  auto call = std::make_shared<ChooserCall>();
  auto result = call->done.get_future();
  // Captures are copies because the worker can return on an ended context while this task is still
  // queued, which would leave references dangling.
  RunOnMain(impl_, [call, action, title, suggestedName, multiple](Window::Impl& impl) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "保存" : "选择";
    call->dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(impl.window), action, accept, "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(call->dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(call->dialog), multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // The chooser itself asks before an existing file is chosen; without this its path would
      // come back with no question.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(call->dialog), TRUE);
      if (!suggestedName.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(call->dialog), suggestedName.c_str());
      }
    }
    // The C callback can only carry a raw pointer, so it gets its own shared_ptr on the heap,
    // which FreeCall deletes.
    g_signal_connect_data(call->dialog, "response", G_CALLBACK(OnResponse),
                          new std::shared_ptr<ChooserCall>(call), FreeCall, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(call->dialog));
  });
  // A future cannot wait on a context too, so the wait wakes every 50 ms to look at ctx.
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (auto err = ctx.Err()) {
      RunOnMain(impl_, [call](Window::Impl&) {
        // The user may have answered between the check of ctx and this task; then OnResponse has
        // already cleared `dialog` and there is nothing left to close.
        if (call->dialog != nullptr && !call->answered) {
          call->answered = true;
          GtkFileChooserNative* own = call->dialog;
          call->dialog = nullptr;
          gtk_native_dialog_hide(GTK_NATIVE_DIALOG(own));
          g_object_unref(own);
        }
      });
      return err;
    }
  }
  return result.get();
}

Result<std::string> WindowDesktop::PickFolder(const Context& ctx, const std::string& title) {
  auto paths = RunChooser(ctx, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "", false);
  if (!paths) return paths.error();
  // An accepted dialog can still yield no path; treating that as canceled keeps front() off an
  // empty vector.
  if (paths->empty()) return kDialogCanceled;
  return paths->front();
}

Result<std::string> WindowDesktop::SaveFile(const Context& ctx, const std::string& title,
                                            const std::string& suggestedName) {
  auto paths = RunChooser(ctx, GTK_FILE_CHOOSER_ACTION_SAVE, title, suggestedName, false);
  if (!paths) return paths.error();
  if (paths->empty()) return kDialogCanceled;
  return paths->front();
}

Result<std::vector<std::string>> WindowDesktop::OpenFiles(const Context& ctx,
                                                          const std::string& title) {
  return RunChooser(ctx, GTK_FILE_CHOOSER_ACTION_OPEN, title, "", true);
}

#if defined(QUORVEL_WINDOW_DIALOG_SEAM)
void WindowDesktop::AnswerDialogs(DialogAnswerer answerer) {
  // Tests set the answerer on one thread while workers read it on others.
  std::lock_guard lock(answererMutex_);
  answerer_ = std::move(answerer);
}

DialogAnswerer WindowDesktop::answerer() {
  std::lock_guard lock(answererMutex_);
  return answerer_;
}

void AnswerDialogs(Desktop& windowDesktop, DialogAnswerer answerer) {
  auto* desktop = dynamic_cast<WindowDesktop*>(&windowDesktop);
  if (desktop == nullptr) throw std::logic_error("AnswerDialogs needs a window's desktop");
  desktop->AnswerDialogs(std::move(answerer));
}
#endif

}  // namespace quorvel::shell
