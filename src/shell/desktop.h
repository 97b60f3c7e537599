// The desktop facilities the bound objects and the application reach through
// the shell: named events, the default browser, native dialogs, quitting and
// the window theme, opening a file with its default application. The window
// implements all of it; the HTTP bridge asks the page instead (dialogs and
// files travel through its upload and download endpoints).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::shell {

// The shell cannot do this (no desktop behind the HTTP bridge, or no window yet).
inline constexpr Code kUnsupported{"SHELL_UNSUPPORTED"};
// The user closed a dialog without choosing.
inline constexpr Code kDialogCanceled{"DIALOG_CANCELED"};
// A URL the desktop must not open (only http, https and mailto are handed over).
inline constexpr Code kURLRefused{"URL_REFUSED"};

enum class Theme { kLight, kDark };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Sends a named event to the page; `payloadJson` is a JSON text ("null" for none).
  virtual void Emit(std::string_view name, std::string_view payloadJson) = 0;
  // Emit for events whose newer payload supersedes an older one: a payload
  // of `name` that has not reached the page yet is replaced, not followed.
  virtual void EmitLatest(std::string_view name, std::string_view payloadJson) {
    Emit(name, payloadJson);
  }
  virtual Error OpenURL(const std::string& url) = 0;
  virtual void Quit() = 0;
  virtual void SetTheme(Theme theme) = 0;

  // Native dialogs; each waits for the user's answer or the context's end.
  virtual Result<std::string> PickFolder(const Context& ctx, const std::string& title) = 0;
  virtual Result<std::string> SaveFile(const Context& ctx, const std::string& title,
                                       const std::string& suggestedName) = 0;
  virtual Result<std::vector<std::string>> OpenFiles(const Context& ctx,
                                                     const std::string& title) = 0;

  // Opens a file with the default application for `contentType`, never
  // through a shell.
  virtual Error OpenFile(const Context&, const std::string& /*path*/,
                         const std::string& /*contentType*/) {
    return kUnsupported;
  }
  // The file at a path that SaveFile gave has been written completely.
  virtual void Saved(const std::string& /*path*/) {}
  // The caller is done with the files OpenFiles gave.
  virtual void Release(const std::vector<std::string>& /*paths*/) {}
  // The data directory, once start-up has found it: where the shell may keep
  // files of its own.
  virtual void UseDataDirectory(const std::string& /*directory*/) {}
};

// True for the links the desktop may open: http and https with a host, and mailto.
bool OpenableURL(std::string_view url);

}  // namespace quorvel::shell
