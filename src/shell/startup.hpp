#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vorin::shell {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
// Fifteen characters: the longest name a Linux thread can carry.
inline constexpr const char* kStartupThreadName = "gen-app-context";

// Why the start-up thread gave no result; each is fatal with exit code 101.
struct StartupFailure {
  enum class Kind { spawn, threw } kind;
  std::string message;  // the line for standard error
};

// Runs `body` on a named thread with its own stack and waits for it.
[[nodiscard]] std::expected<void, StartupFailure> run_on_startup_thread(
    std::function<void()> body, std::size_t stack_bytes = kStartupStackBytes);

}  // namespace vorin::shell
