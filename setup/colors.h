// The colour sets of the setup program (Summer, Winter, Marine: "Color
// set" 0, 1, 2) and the monochrome attributes that every drawing call
// carries beside its colours.
#pragma once

#include <cstdint>

namespace norva::setup {

struct ColorSet {
  uint8_t windowBackground;
  uint8_t frame;
  uint8_t coveredFrame;
  uint8_t label;
  uint8_t hotKey;
  uint8_t values;
  uint8_t titleForeground;
  uint8_t titleBackground;
  uint8_t highlightBackground;
  uint8_t highlightForeground;
  uint8_t editForeground;
  uint8_t editBackground;
  uint8_t statusForeground;
  uint8_t statusBackground;
  uint8_t question;
  uint8_t monoInterior;  // monochrome attribute of window interiors
  uint8_t windowStyle;   // kStyle* bits and the frame style
};

// Window style bits.
inline constexpr uint8_t kStyleFrameMask = 0x03;  // index into the frame character sets
inline constexpr uint8_t kStyleTitleLeft = 0x04;
inline constexpr uint8_t kStyleTitleRight = 0x08;  // neither: centred
inline constexpr uint8_t kStyleShadow = 0x10;      // two columns right, one row down
inline constexpr uint8_t kStyleNoSave = 0x20;      // the covered area is not saved

inline constexpr uint8_t kShadowAttribute = 8;

// Monochrome attributes.
inline constexpr uint8_t kMonoNormal = 7;
inline constexpr uint8_t kMonoBright = 15;
inline constexpr uint8_t kMonoInverse = 112;
inline constexpr uint8_t kMonoBlink = 135;
inline constexpr uint8_t kMonoBrightBlink = 143;

// The set of a "Color set" value; values above 2 give Winter, the set of
// a new configuration.
const ColorSet& colorSet(uint16_t code);

}  // namespace norva::setup
