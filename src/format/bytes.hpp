// Little-endian reading and writing, byte by byte or in whole words turned to
// the host's order. Every file value goes through these helpers; no buffer is
// ever cast to a struct.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace flt {

inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t readLe32Signed(const uint8_t* p) { return static_cast<int32_t>(readLe32(p)); }

inline void writeLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Groups of little-endian 16-bit words moved whole between the file's bytes
// and host words: one load or store for the group, with the bytes turned
// around only on a big-endian host.
inline uint16_t hostWordFromLe(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big)
    return static_cast<uint16_t>((v << 8) | (v >> 8));
  return v;
}
template <int N>
inline void readLe16Words(const uint8_t* p, uint16_t (&words)[N]) {
  std::memcpy(words, p, sizeof words);
  for (uint16_t& w : words) w = hostWordFromLe(w);
}
template <int N>
inline void writeLe16Words(uint8_t* p, uint16_t (&words)[N]) {
  for (uint16_t& w : words) w = hostWordFromLe(w);
  std::memcpy(p, words, sizeof words);
}

inline uint64_t readLe64(const uint8_t* p) {
  return static_cast<uint64_t>(readLe32(p)) | (static_cast<uint64_t>(readLe32(p + 4)) << 32);
}

inline void writeLe64(uint8_t* p, uint64_t v) {
  writeLe32(p, static_cast<uint32_t>(v));
  writeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// 32-bit arithmetic with the wrap-around that the file rules ask for, done on
// unsigned values so that it is never signed overflow.
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace flt
