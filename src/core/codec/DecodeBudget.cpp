#include "codec/DecodeBudget.h"

#include <algorithm>

void TDecodeBudget::Acquire(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // More than the whole budget: wait for an empty budget and take it all (and more).
  freed_.wait(lock, [&] { return inFlight_ == 0 || (bytes <= capacity_ && inFlight_ + bytes <= capacity_); });
  inFlight_ += bytes;
  peak_ = std::max(peak_, inFlight_);
}

void TDecodeBudget::Release(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ -= std::min(bytes, inFlight_);
  }
  freed_.notify_all();
}

std::uint64_t TDecodeBudget::InFlight() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return inFlight_;
}

std::uint64_t TDecodeBudget::Peak() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}
