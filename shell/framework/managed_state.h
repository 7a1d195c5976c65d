#pragma once
// A process-wide state object behind its own lock, with poisoning: a holder
// that leaves its scope while an exception unwinds marks the state poisoned,
// and every later lock() reports it as unavailable instead of handing out
// possibly half-updated content.
//
// Threading: any thread. Never hold two ManagedState locks at once.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace zelvo::framework {

template <class T>
class ManagedState {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true);
      }
    }

    // False when the state is poisoned; then the guard holds no lock.
    explicit operator bool() const { return owner_ != nullptr; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class ManagedState;
    Guard(ManagedState* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    ManagedState* owner_ = nullptr;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_ = 0;
  };

  ManagedState() = default;
  explicit ManagedState(T initial) : value_(std::move(initial)) {}
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  // Blocks until the lock is free. An empty guard means "poisoned".
  Guard lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load()) return Guard();
    return Guard(this, std::move(lock));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zelvo::framework
