// The benchmarks that time two pieces of work run them in turn (A B A B ...), so a warm-up or a
// slow spell of the machine falls on both alike, and compare them by the median of the pairwise
// ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Measurements of A and B, one pair a round.
class Pairs {
 public:
  void add(double a, double b) {
    a_.push_back(a);
    b_.push_back(b);
  }
  std::size_t size() const { return a_.size(); }
  double median_a() const { return median(a_); }
  double median_b() const { return median(b_); }
  // The median of a / b over the pairs.
  double median_ratio() const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a_.size(); ++i) ratios.push_back(b_[i] > 0 ? a_[i] / b_[i] : 0);
    return median(ratios);
  }

 private:
  std::vector<double> a_, b_;
};

// Seconds of `a` and of `b`, run in turn `rounds` times.
template <class A, class B>
Pairs time_in_turn(int rounds, A&& a, B&& b) {
  using Clock = std::chrono::steady_clock;
  auto seconds_of = [](auto& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  Pairs pairs;
  for (int i = 0; i < rounds; ++i) {
    double first = seconds_of(a);
    pairs.add(first, seconds_of(b));
  }
  return pairs;
}

}  // namespace bench
