// Variable-length bytes, read and written in order: the bounds-checked
// reader every walk over lengths, subfields and NUL-terminated strings
// uses, and its appending writer. Integers are little-endian (common/le.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/le.h"

namespace norva {

// Reads within one span. A read that would pass the end reads nothing,
// returns zero or an empty view, and fails the reader: the failure sticks,
// every later read fails too, and error() names the first fault.
class ByteReader {
 public:
  // The text of a read past the end.
  static constexpr const char* kOverrun = "cut short";

  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  const char* error() const { return error_; }
  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }
  bool atEnd() const { return position_ == bytes_.size(); }

  // The next byte without taking it; zero at the end or after a failure.
  uint8_t peekByte() const { return ok_ && !atEnd() ? bytes_[position_] : 0; }
  uint8_t readByte() {
    const uint8_t* p = take(1);
    return p != nullptr ? *p : 0;
  }
  uint16_t readLe16() {
    const uint8_t* p = take(2);
    return p != nullptr ? loadLe16(p) : 0;
  }
  uint32_t readLe32() {
    const uint8_t* p = take(4);
    return p != nullptr ? loadLe32(p) : 0;
  }
  uint64_t readLe64() {
    const uint8_t* p = take(8);
    return p != nullptr ? loadLe64(p) : 0;
  }
  // The next n bytes; empty after a failure.
  std::span<const uint8_t> readBytes(size_t n) {
    const uint8_t* p = take(n);
    return p != nullptr ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
  }
  std::string_view readChars(size_t n) {
    const std::span<const uint8_t> b = readBytes(n);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // A NUL-terminated string whose NUL comes within maxLength bytes (the NUL
  // counted): the text before the NUL, with the NUL consumed. Without a NUL
  // within the limit or before the end the reader fails and stays where it
  // was, so the caller can tell the two apart by remaining().
  std::string_view readCString(size_t maxLength) {
    if (!ok_) return {};
    const size_t window = maxLength < remaining() ? maxLength : remaining();
    const void* nul = std::memchr(bytes_.data() + position_, 0, window);
    if (nul == nullptr) {
      fail(window < maxLength ? kOverrun : "no NUL within the limit");
      return {};
    }
    const size_t length =
        static_cast<size_t>(static_cast<const uint8_t*>(nul) - (bytes_.data() + position_));
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length + 1;
    return text;
  }
  void skip(size_t n) { (void)take(n); }

  // Fails the reader with a fault of the caller's (a length beyond its
  // limit); the first fault is the one kept.
  void fail(const char* why) {
    if (ok_) error_ = why;
    ok_ = false;
  }

 private:
  const uint8_t* take(size_t n) {
    if (!ok_) return nullptr;
    if (remaining() < n) {
      fail(kOverrun);
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + position_;
    position_ += n;
    return p;
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
  const char* error_ = "";
};

// Appends to a caller's buffer.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void writeByte(uint8_t v) { out_.push_back(v); }
  void writeLe16(uint16_t v) {
    uint8_t b[2];
    storeLe16(b, v);
    writeBytes(b);
  }
  void writeLe32(uint32_t v) {
    uint8_t b[4];
    storeLe32(b, v);
    writeBytes(b);
  }
  void writeLe64(uint64_t v) {
    uint8_t b[8];
    storeLe64(b, v);
    writeBytes(b);
  }
  void writeBytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void writeChars(std::string_view text) {
    writeBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace norva
