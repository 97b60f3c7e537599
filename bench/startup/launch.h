// Child processes of the start-up benchmark: each runs in a process group of
// its own (WebKit's helpers included) with its own home and data directories.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace quorvel::bench {

/** A fresh directory tree standing for one user: home, XDG folders and APPDATA. */
class Sandbox {
 public:
  explicit Sandbox(const std::filesystem::path& parent);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /** Variables that point a child at this tree. */
  std::map<std::string, std::string> Environment() const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  /** Starts `argv` with the environment of this process changed by `overrides` ("" removes). */
  static Child Start(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& overrides, Error& error);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  /** Asks the group to end (SIGTERM), then kills what is left once `patience` runs out. */
  void Stop(const Context& ctx, Context::Clock::duration patience);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace quorvel::bench
