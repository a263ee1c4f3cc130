#pragma once

// Memory shared by decoders that must hold a whole picture at once (a progressive JPEG's coefficients, a WebP
// picture) while several pictures are decoded side by side. A decoder asks for its bytes before it allocates them
// and hands them back when it is done; while the bytes in flight would exceed the budget, it waits. A single
// picture larger than the whole budget is never refused (a picture the window opens must open here too): it
// waits until nothing else is in flight and then runs alone, and nobody else starts until it is done.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TDecodeBudget {
 public:
  explicit TDecodeBudget(std::uint64_t bytes) : capacity_(bytes) {}
  TDecodeBudget(const TDecodeBudget&) = delete;
  TDecodeBudget& operator=(const TDecodeBudget&) = delete;

  // Waits until `bytes` fit beside what is in flight, then takes them.
  void Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

  std::uint64_t Capacity() const { return capacity_; }
  // Bytes taken now, and the most ever taken at once.
  std::uint64_t InFlight() const;
  std::uint64_t Peak() const;

  // The renderer's budget: 1 GiB.
  static constexpr std::uint64_t kRendererBytes = std::uint64_t{1} << 30;

 private:
  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t inFlight_ = 0;
  std::uint64_t peak_ = 0;
};

// Holds bytes of a budget until the end of its scope (nothing without a budget). Declared before what the bytes
// are for, so that they are handed back only once that is freed.
class TBudgetClaim {
 public:
  TBudgetClaim() = default;
  TBudgetClaim(TDecodeBudget* budget, std::uint64_t bytes) { Take(budget, bytes); }
  TBudgetClaim(const TBudgetClaim&) = delete;
  TBudgetClaim& operator=(const TBudgetClaim&) = delete;
  ~TBudgetClaim() {
    if (budget_ != nullptr) budget_->Release(bytes_);
  }
  // Waits for and takes `bytes` (once per claim).
  void Take(TDecodeBudget* budget, std::uint64_t bytes) {
    if (budget == nullptr || budget_ != nullptr) return;
    budget->Acquire(bytes);
    budget_ = budget;
    bytes_ = bytes;
  }

 private:
  TDecodeBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};
