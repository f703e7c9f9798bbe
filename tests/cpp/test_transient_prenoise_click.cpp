// The click test the E-AC-3 encoder runs over the audio a pre-noise
// location's processing reaches: a short burst well above the audio on both
// sides of it is a click, flagged by the detector or not; a sound that
// starts or goes on, noise, a tone's onset and a tick buried under louder
// audio are none, and only windows wholly inside the stretch count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundations/transient_prenoise_reach_internal.hpp"
#include "kestrune/ac3/transient.hpp"

namespace ac3 {
namespace {

constexpr int kLength = 2048;
constexpr int kFrom = 400;  // the stretch tested
constexpr int kTo = 1600;
constexpr double kPi = 3.14159265358979323846;

// Low-passed noise near 0.002 rms, as room tone.
std::vector<float> room_tone(std::uint32_t seed) {
  std::vector<float> x(kLength);
  double lp = 0.0;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    lp = 0.9 * lp + 0.1 * white;
    v = static_cast<float>(0.008 * lp);
  }
  return x;
}

// A six-sample alternating burst decaying over three samples at `at`.
void add_click(std::vector<float>& x, int at, double level) {
  for (int i = 0; i < 6; ++i) x[static_cast<std::size_t>(at + i)] += static_cast<float>((i % 2 != 0 ? -level : level) * std::exp(-i / 3.0));
}

TEST(TransientPrenoiseClick, TellsClicksFromOtherSounds) {
  struct Case {
    std::string name;
    std::function<void(std::vector<float>&)> make;  // over room tone
    bool click;
  };
  const std::vector<Case> cases = {
      {"room tone alone", [](std::vector<float>&) {}, false},
      {"one click", [](std::vector<float>& x) { add_click(x, 1000, 0.4); }, true},
      {"a faint click over room tone", [](std::vector<float>& x) { add_click(x, 1000, 0.05); }, true},
      {"a rattle's later clicks (its first outside the stretch)",
       [](std::vector<float>& x) {
         for (int at = 300; at < 1500; at += 56) add_click(x, at, 0.4);
       },
       true},
      {"a click past the stretch's end", [](std::vector<float>& x) { add_click(x, kTo + 20, 0.4); }, false},
      {"a click before the stretch", [](std::vector<float>& x) { add_click(x, kFrom - 40, 0.4); }, false},
      {"white noise",
       [](std::vector<float>& x) {
         std::uint32_t seed = 99;
         for (float& v : x) {
           seed = seed * 1664525u + 1013904223u;
           v += static_cast<float>(0.2 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
         }
       },
       false},
      {"noise that starts and goes on",
       [](std::vector<float>& x) {
         std::uint32_t seed = 7;
         for (std::size_t n = 1000; n < x.size(); ++n) {
           seed = seed * 1664525u + 1013904223u;
           x[n] += static_cast<float>(0.25 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
         }
       },
       false},
      {"a tone's onset",
       [](std::vector<float>& x) {
         for (std::size_t n = 1000; n < x.size(); ++n) x[n] += static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * static_cast<double>(n - 1000) / 48000.0));
       },
       false},
      {"a tick under a loud chord",
       [](std::vector<float>& x) {
         for (std::size_t n = 0; n < x.size(); ++n) {
           const double t = static_cast<double>(n) / 48000.0;
           x[n] += static_cast<float>(0.3 * std::sin(2 * kPi * 6500.0 * t) + 0.2 * std::sin(2 * kPi * 9100.0 * t));
         }
         add_click(x, 1000, 0.01);
       },
       false},
  };
  const TransientDetector detector(SampleRate::k48000);
  for (const Case& c : cases) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      std::vector<float> x = room_tone(seed);
      c.make(x);
      EXPECT_EQ(foundations_detail::holds_click(std::span<const float>(x), 0, kFrom, kTo, detector.hp1), c.click)
          << c.name << ", room tone " << seed;
    }
  }
  // Digital silence holds no click, nor a click below the floor.
  std::vector<float> silence(kLength, 0.0f);
  EXPECT_FALSE(foundations_detail::holds_click(std::span<const float>(silence), 0, kFrom, kTo, detector.hp1));
  add_click(silence, 1000, 0.001);
  EXPECT_FALSE(foundations_detail::holds_click(std::span<const float>(silence), 0, kFrom, kTo, detector.hp1));
}

}  // namespace
}  // namespace ac3
