#pragma once
// An open file of the OS, owned: closed when its owner goes.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "host/base/result.hh"

namespace host::platform {

class Descriptor {
 public:
  Descriptor() = default;
  // Takes `fd` (a negative number: none).
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now; the error is the one a delayed write reports at close.
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after interrupted writes. The failure is the OS's text.
Result<void> write_all(const Descriptor& file, std::span<const std::uint8_t> bytes);
Result<void> write_all(const Descriptor& file, std::string_view bytes);

// Reads what is there, up to the size of `into`, going on after interrupted reads; 0 at the end.
// The failure is the OS's text.
Result<std::size_t> read_some(const Descriptor& file, std::span<char> into);

}  // namespace host::platform
