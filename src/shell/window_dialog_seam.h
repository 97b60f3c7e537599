// For the window's own tests only: answers the window's file dialogs in place
// of the native chooser and tells the answerer what was asked. Exists only in
// builds with QUORVEL_WINDOW_DIALOG_SEAM (the window test binary's copy of the
// window); the program's window has no such hook.
#pragma once

#if defined(QUORVEL_WINDOW_DIALOG_SEAM)

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "shell/desktop.h"

namespace quorvel::shell {

enum class DialogKind { kPickFolder, kSaveFile, kOpenFiles };

struct DialogRequest {
  DialogKind kind = DialogKind::kPickFolder;
  std::string title;
  std::string suggestedName;
  bool multiple = false;
};

// Called on the worker thread that asked, instead of showing a dialog; its
// answer is the dialog's (kDialogCanceled for a dialog closed unanswered).
using DialogAnswerer =
    std::function<Result<std::vector<std::string>>(const Context&, const DialogRequest&)>;

// Makes `answerer` answer every later dialog of the window whose desktop this
// is; an empty answerer brings the native dialogs back.
void AnswerDialogs(Desktop& windowDesktop, DialogAnswerer answerer);

}  // namespace quorvel::shell

#endif
