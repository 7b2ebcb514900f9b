#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vorin {

// The platform's description of a lock whose holder left by an exception.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind a mutex that turns poisoned when a holder leaves by an exception, so later
// users learn that the value may be half-updated instead of reading it silently.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Fails with kPoisonedLock (the lock is released again) once a holder has thrown.
  [[nodiscard]] std::expected<Lock, std::string> lock() {
    Lock held(*this);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return held;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vorin
