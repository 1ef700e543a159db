#pragma once

namespace tessel::base {

// Held by a coroutine to count its live frames: the count drops when the frame is destroyed.
class LiveCounter {
 public:
  explicit LiveCounter(int* count) : count_(count) { ++*count_; }
  ~LiveCounter() { --*count_; }
  LiveCounter(const LiveCounter&) = delete;
  LiveCounter& operator=(const LiveCounter&) = delete;

 private:
  int* count_;
};

}  // namespace tessel::base
