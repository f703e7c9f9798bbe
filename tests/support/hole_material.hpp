// Material that low rates used to leave holes in (loud transforms decoded
// without audio): speech with pauses and tails, a film mix, a quiet block
// among loud ones, a click late in a block over near silence, and a loud
// low-frequency effects channel. One vector per channel, the LFE (if any)
// last.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pink_filter.hpp"

namespace ac3::test {

enum class HoleMaterial {
  kSpeech,      // a talker (-20 to -48 dBFS through syllables, tails and pauses); the other channels 6 dB lower
  kFilm,        // music left and right, a talker in the centre, ambience (-35 dBFS) in the surrounds
  kQuietBlock,  // pink noise at -15 dBFS, every ninth block of the first channel at -35 dBFS
  kClick,       // room tone at -65 dBFS, a click of -25 dBFS late in every fifth block
  kLoudLfe,     // pink noise at -20 dBFS, the LFE at 45 + 90 Hz, -8 dBFS peak
  // Broadband music (chords over pink noise, about -22 dBFS) in every
  // full-bandwidth channel but the centre, a bass plucked every 0.3 s in
  // the centre (-10 dBFS at the attack, decaying 20 dB in 25 ms); the LFE
  // quiet.
  kPluckedBass,
};

inline std::vector<std::vector<float>> hole_material(HoleMaterial kind, int channels, bool lfe, int samples) {
  constexpr double kTwoPi = 6.283185307179586;
  const int fullbw = channels - (lfe ? 1 : 0);
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels),
                                      std::vector<float>(static_cast<std::size_t>(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    std::uint32_t x = 2024u + 7919u * static_cast<std::uint32_t>(ch);
    const auto white = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    PinkFilter pink;
    const bool is_lfe = lfe && ch == fullbw;
    // The talker's channel: the centre of three or more, else every channel.
    const bool talker = fullbw >= 3 ? ch == 1 : true;
    for (int n = 0; n < samples; ++n) {
      const double t = n / 48000.0;
      const auto speech = [&] {
        const double syllable = 0.5 + 0.5 * std::sin(kTwoPi * 3.3 * t);
        const bool pause = std::fmod(t, 1.6) > 1.1;
        const double pitch = 130.0 + 30.0 * std::sin(kTwoPi * 0.7 * t);
        double buzz = 0.0;
        for (int h = 1; h <= 12; ++h) buzz += std::sin(kTwoPi * pitch * h * t) / h * (h == 3 || h == 7 ? 2.0 : 1.0);
        return (pause ? 0.004 : 0.09 * syllable * syllable) * buzz;
      };
      double v = 0.0;
      if (is_lfe) {
        v = kind == HoleMaterial::kLoudLfe ? 0.2 * std::sin(kTwoPi * 45.0 * t) + 0.2 * std::sin(kTwoPi * 90.0 * t)
                                           : 0.02 * std::sin(kTwoPi * 55.0 * t);
      } else {
        switch (kind) {
          case HoleMaterial::kSpeech: v = (ch == 0 ? 1.0 : 0.5) * speech() + 0.003 * pink(white()); break;
          case HoleMaterial::kFilm: {
            if (talker) {
              v = speech() + 0.002 * pink(white());
            } else if (ch >= 3) {
              v = 0.01 * pink(white());
            } else {
              const int bar = static_cast<int>(t * 2.0);
              const double roots[4] = {220.0, 174.6, 196.0, 261.6};
              const double root = roots[bar % 4] * (1.0 + 0.002 * ch);
              const double envelope = std::exp(-(t - bar * 0.5) * 4.0);
              for (double r : {1.0, 1.26, 1.5, 2.0}) v += 0.05 * envelope * std::sin(kTwoPi * root * r * t);
              v += 0.03 * std::sin(kTwoPi * root * 0.5 * t) + 0.004 * pink(white());
            }
            break;
          }
          case HoleMaterial::kQuietBlock: {
            const bool quiet = ch == 0 && (n / 256) % 9 == 4;
            v = (quiet ? 0.01 : 0.1) * pink(white());
            break;
          }
          case HoleMaterial::kClick: {
            const int block = n / 256;
            const int at = n % 256 - 200;
            v = 0.00032 * pink(white());
            if (block % 5 == 3 && at >= 0 && at < 24) v += 0.8 * std::exp(-at / 6.0) * white();
            break;
          }
          case HoleMaterial::kLoudLfe: v = 0.056 * pink(white()); break;
          case HoleMaterial::kPluckedBass: {
            if (talker && fullbw >= 3) {
              const double since = std::fmod(t, 0.3);
              const double f0 = (static_cast<int>(t / 0.3) % 2 == 0 ? 55.0 : 73.4);
              double pluck = 0.0;
              for (int h = 1; h <= 6; ++h) pluck += std::sin(kTwoPi * f0 * h * since) / (h * h);
              v = 0.3 * std::exp(-since / 0.011) * pluck;
            } else {
              const double roots[3] = {261.6, 329.6, 392.0};
              for (int i = 0; i < 3; ++i) {
                v += 0.02 * std::sin(kTwoPi * roots[i] * (1.0 + 0.003 * ch) * t + i + ch);
                v += 0.01 * std::sin(kTwoPi * roots[i] * 4.0 * t + ch);
              }
              v += 0.06 * pink(white());
            }
            break;
          }
        }
      }
      out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v);
    }
  }
  return out;
}

}  // namespace ac3::test
