// One description of a fixed-size record serves both reading and writing:
// a record's layout is written once as a template over the codec,
//
//   template <class Codec, class R>
//   void codeThing(const Codec& k, R& r) {  // R is Thing or const Thing
//     k.u32(0, r.number);
//     bytesField(k, 4, r.name);
//   }
//
// and decodeThing runs it with a RecordLoader, encodeThing with a
// RecordStorer. Every integer is little-endian (common/le.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/le.h"

namespace norva {

// Loads each field from the record's bytes.
struct RecordLoader {
  const uint8_t* p;
  void u8(size_t at, uint8_t& v) const { v = p[at]; }
  void u16(size_t at, uint16_t& v) const { v = loadLe16(p + at); }
  void u32(size_t at, uint32_t& v) const { v = loadLe32(p + at); }
  void bytes(size_t at, void* field, size_t size) const { std::memcpy(field, p + at, size); }
};

// Stores each field into the record's bytes.
struct RecordStorer {
  uint8_t* p;
  void u8(size_t at, const uint8_t& v) const { p[at] = v; }
  void u16(size_t at, const uint16_t& v) const { storeLe16(p + at, v); }
  void u32(size_t at, const uint32_t& v) const { storeLe32(p + at, v); }
  void bytes(size_t at, const void* field, size_t size) const { std::memcpy(p + at, field, size); }
};

// A byte field (a text, a reserved range) as it is stored.
template <class Codec, class Field>
void bytesField(const Codec& k, size_t at, Field& field) {
  static_assert(std::is_trivially_copyable_v<Field>);
  k.bytes(at, &field, sizeof(field));
}

// Consecutive 16-bit words.
template <class Codec, class Word, size_t N>
void wordsField(const Codec& k, size_t at, Word (&list)[N]) {
  for (size_t i = 0; i < N; ++i) k.u16(at + 2 * i, list[i]);
}

// Consecutive 32-bit words.
template <class Codec, class Word, size_t N>
void longsField(const Codec& k, size_t at, Word (&list)[N]) {
  for (size_t i = 0; i < N; ++i) k.u32(at + 4 * i, list[i]);
}

// A node address: four words, zone first (8 bytes).
template <class Codec, class Address>
void addressField(const Codec& k, size_t at, Address& a) {
  k.u16(at, a.zone);
  k.u16(at + 2, a.net);
  k.u16(at + 4, a.node);
  k.u16(at + 6, a.point);
}

}  // namespace norva
