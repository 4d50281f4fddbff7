#pragma once
// Byte strings for the secure channel: plain bytes, secret bytes that wipe themselves,
// and the lowercase hexadecimal form used in logs and vectors.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

using Bytes = std::vector<uint8_t>;
// Any contiguous bytes: Bytes, SecretBytes, std::array, a pointer and a length.
using ByteView = std::span<const uint8_t>;

// Overwrites memory in a way the optimiser may not drop as a dead store.
void secureWipe(void* p, size_t n);

// Hands out ordinary heap memory and wipes it before giving it back, so every buffer a
// secret ever lived in (including the old one left behind when a vector grows) is cleared.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Key material, shared secrets, MAC values before they are sent. Copying is allowed (each
// copy wipes itself too); a moved-from value owns no memory any more.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : v_(n) {}
  SecretBytes(const uint8_t* p, size_t n) : v_(p, p + n) {}
  explicit SecretBytes(ByteView b) : v_(b.begin(), b.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) { o.wipe(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      v_ = std::move(o.v_);
      o.wipe();
    }
    return *this;
  }
  ~SecretBytes() = default;  // the allocator wipes on release

  uint8_t* data() { return v_.data(); }
  const uint8_t* data() const { return v_.data(); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  uint8_t* begin() { return v_.data(); }
  uint8_t* end() { return v_.data() + v_.size(); }
  const uint8_t* begin() const { return v_.data(); }
  const uint8_t* end() const { return v_.data() + v_.size(); }
  uint8_t& operator[](size_t i) { return v_[i]; }
  const uint8_t& operator[](size_t i) const { return v_[i]; }
  ByteView view() const { return ByteView(v_.data(), v_.size()); }

  void append(ByteView b) { v_.insert(v_.end(), b.begin(), b.end()); }
  void resize(size_t n) {
    if (n < v_.size()) secureWipe(v_.data() + n, v_.size() - n);
    v_.resize(n);
  }
  // Zeroes the contents and releases the memory.
  void wipe() {
    secureWipe(v_.data(), v_.size());
    v_.clear();
    v_.shrink_to_fit();
  }
  // A plain copy, for values that leave the secret domain (a MAC on the wire, a test).
  Bytes reveal() const { return Bytes(v_.begin(), v_.end()); }

 private:
  std::vector<uint8_t, WipingAllocator<uint8_t>> v_;
};

// The bytes of a text, for APIs that take bytes (labels, info strings, JSON messages).
inline ByteView asBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Lowercase hexadecimal.
std::string hexEncode(ByteView b);

// 0 to 15 for a hexadecimal digit of either case, else -1.
int hexDigitValue(char c);

// Strict: an even number of hexadecimal digits (either case), nothing else.
Result<Bytes> hexDecode(std::string_view text);
