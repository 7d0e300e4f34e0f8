// ShortString: a text of at most N characters (N <= 255) that carries its
// length. Assigning or appending more than fits cuts the text without notice.
#ifndef QUILLBANK_SUPPORT_SHORT_STRING_H_
#define QUILLBANK_SUPPORT_SHORT_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");

 public:
  static constexpr size_t kCapacity = N;

  ShortString() = default;
  ShortString(std::string_view text) { assign(text); }  // NOLINT: cuts like an assignment
  ShortString(const char* text) { assign(std::string_view(text)); }  // NOLINT
  template <size_t M>
  ShortString(const ShortString<M>& other) {  // NOLINT
    assign(other.view());
  }

  ShortString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    assign(std::string_view(text));
    return *this;
  }
  template <size_t M>
  ShortString& operator=(const ShortString<M>& other) {
    assign(other.view());
    return *this;
  }

  void assign(std::string_view text) {
    length_ = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    for (size_t i = 0; i < length_; ++i) data_[i] = text[i];
  }
  void append(std::string_view text) {
    for (char c : text) {
      if (length_ >= N) return;
      data_[length_++] = c;
    }
  }
  void append(char c) {
    if (length_ < N) data_[length_++] = c;
  }
  template <size_t M>
  void append(const ShortString<M>& other) {
    append(other.view());
  }
  // Cuts to `n` characters; longer than the text leaves it as it is.
  void truncate(size_t n) {
    if (n < length_) length_ = static_cast<uint8_t>(n);
  }
  void clear() { length_ = 0; }

  size_t length() const { return length_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  // 0-based; REQUIRES: i < length().
  char operator[](size_t i) const { return data_[i]; }
  char& operator[](size_t i) { return data_[i]; }
  char back() const { return data_[length_ - 1]; }
  const char* data() const { return data_; }

  std::string_view view() const { return std::string_view(data_, length_); }
  std::string str() const { return std::string(data_, length_); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  template <size_t M>
  friend bool operator==(const ShortString& a, const ShortString<M>& b) {
    return a.view() == b.view();
  }

 private:
  uint8_t length_ = 0;
  char data_[N] = {};
};

using String255 = ShortString<255>;

#endif  // QUILLBANK_SUPPORT_SHORT_STRING_H_
