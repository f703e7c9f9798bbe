// Dynamic-range words (A/52 §7.7.1 dynrng and §7.7.2 compr), the level
// meters that feed them and the two controllers the encoders drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3::meta {

// A DRC compression characteristic. Levels are in dB relative to the
// dialogue reference; times in ms.
struct Profile {
  double null_low_db = 0.0;       // lower edge of the null band
  double null_high_db = 0.0;      // upper edge of the null band
  double boost_ratio = 0.0;       // ratio of the boost range below the null band
  double max_boost_db = 0.0;      // largest boost
  double early_cut_ratio = 0.0;   // ratio of the early-cut range above the null band
  double early_cut_end_db = 0.0;  // where the early-cut range ends and the cut range begins
  double cut_ratio = 0.0;         // ratio of the cut range
  double attack_ms = 0.0;         // time constant while the gain falls
  double release_ms = 0.0;        // time constant while the gain rises
};

// The conventional DRC presets.
enum class ProfileId : std::uint8_t {
  kFilmStandard = 0,
  kFilmLight = 1,
  kMusicStandard = 2,
  kMusicLight = 3,
  kSpeech = 4,
};

// Heavy-compression (compr) settings. The levels are those a decoder plays
// when it applies compr with the dialogue normalisation (A/52 §7.7.2; RF
// mode): dialogue at -dialnorm dBFS is lifted to the target unless that would
// carry a peak over the ceiling, and the ceiling holds over every channel as
// coded and over the mono, Lo/Ro and Lt/Rt downmixes at the stream's mix
// levels. Both are set from the input PCM; the decoded peak can differ from
// it by the coding error (docs/heavy-compression.md gives measured figures).
// An E-AC-3 programme's compr word serves every channel of it, its dependent
// substreams' included, and the ceiling holds over the downmixes of the
// whole programme too.
struct HeavyConfig {
  double dialogue_target_dbfs = -20.0;  // dialogue is raised to this level, or less to keep the ceiling
  double peak_ceiling_dbfs = -0.5;      // the compr word keeps peaks under this level
  double release_db_per_second = 20.0;  // how fast the gain may rise
};

// dynrng word for a gain in dB: 2^X (1 + Y/32), X in -4..3; saturates at
// 0x80 (-24.08 dB) and 0x7F (+23.95 dB).
std::uint8_t encode_dynrng(double gain_db) noexcept;
// compr word nearest a gain in dB: 2^X (1 + Y/16), X in -8..7; saturates at
// 0x80 (-48.16 dB) and 0x7F (+47.89 dB).
std::uint8_t encode_compr(double gain_db) noexcept;
// compr word whose gain does not exceed the argument (except at the lower
// saturation limit).
std::uint8_t encode_compr_at_most(double gain_db) noexcept;

// 20 log10(x) for x > 1e-10, else -200 (silence).
double to_db(double linear) noexcept;
// Power level in dBFS: the mean squares of the channels, summed over the
// channels; -200 when nothing is there.
double level_dbfs(std::span<const std::span<const float>> channels) noexcept;
// Peak level in dBFS over both spans.
double channel_peak_dbfs(std::span<const double> history, std::span<const float> samples) noexcept;

// Line-mode controller: one dynrng word per audio block from a block level,
// with attack and release smoothing of the gain.
class RangeController {
 public:
  RangeController(const Profile& profile, SampleRate rate);
  RangeController(RangeController&& other) noexcept;
  RangeController& operator=(RangeController&& other) noexcept;
  RangeController(const RangeController&) = delete;
  RangeController& operator=(const RangeController&) = delete;
  ~RangeController();

  // dynrng word for a block at `level_dbfs` in a programme of `dialnorm`.
  std::uint8_t next(double level_dbfs, int dialnorm) noexcept;
  // The current smoothed gain in dB.
  double gain_db() const noexcept;

  // The controller's running state, so that a caller can put it back when
  // the frame it was measured for is not coded after all.
  struct Snapshot {
    double gain_db = 0.0;
  };
  Snapshot snapshot() const noexcept;
  void restore(const Snapshot& snapshot) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Heavy-compression controller: one compr word per syncframe from the frame's
// peak over everything a decoder may play of it; cuts at once, rises by at
// most the configured release. Its levels are referred, as the dynrng
// controller's, to dialogue at -31 dBFS after the dialogue normalisation.
class HeavyCompressor {
 public:
  HeavyCompressor(const HeavyConfig& config, SampleRate rate);
  HeavyCompressor(HeavyCompressor&& other) noexcept;
  HeavyCompressor& operator=(HeavyCompressor&& other) noexcept;
  HeavyCompressor(const HeavyCompressor&) = delete;
  HeavyCompressor& operator=(const HeavyCompressor&) = delete;
  ~HeavyCompressor();

  // compr word for a frame whose peak, as coded (before the dialogue
  // normalisation), is `peak_dbfs` in a programme of `dialnorm`.
  std::uint8_t next(double peak_dbfs, int dialnorm) noexcept;
  // The current gain in dB.
  double gain_db() const noexcept;

  // The compressor's running state, to put back as for RangeController.
  struct Snapshot {
    double gain_db = 0.0;
    bool started = false;
  };
  Snapshot snapshot() const noexcept;
  void restore(const Snapshot& snapshot) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ac3::meta
