// The decoders' output stage (dialogue normalisation, Lo/Ro, Lt/Rt and mono
// downmix, LFE mix, RF peak protection), the mix levels it downmixes with,
// and the Annex E transient pre-noise processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/meta.hpp"

namespace ac3 {

// Downmix target of the output stage.
enum class OutputMode : std::uint8_t {
  kAsCoded = 0,  // no downmix
  kLoRo = 1,
  kLtRt = 2,
  kMono = 3,
};

// Compression mode. Line and RF replace the decoder's DRC scale by 1 and turn
// heavy compression off or on; any mode but kCustom applies the dialogue
// normalisation gain. kRf also limits a downmix (Lo/Ro, Lt/Rt, mono) to
// peak_ceiling; the channels as coded it leaves to the compr words, which
// an encoder given a ceiling sets to keep every channel and downmix under it.
enum class CompressionMode : std::uint8_t {
  kCustom = 0,
  kLine = 1,
  kRf = 2,
};

struct OutputConfig {
  OutputMode mode = OutputMode::kAsCoded;
  CompressionMode compression = CompressionMode::kCustom;
  bool apply_dialnorm = false;  // apply the dialogue-normalisation gain
  bool mix_lfe = false;         // mix the LFE channel into a downmix
  bool phase_shift = true;      // 90-degree phase-shift filter in the Lt/Rt downmix
  double peak_ceiling = 1.0;    // linear full-scale ceiling of the RF downmix protection
};

// Linear downmix gains of one frame or programme.
struct MixLevels {
  double loro_centre = 0.5946035575013605;     // -4.5 dB
  double loro_surround = 0.5;                  // -6 dB
  double ltrt_centre = a52::kMinus3dB;
  double ltrt_surround = a52::kMinus3dB;
  std::optional<double> lfe_level_db = 10.0;   // absent: the stream gives none
  std::uint8_t dmixmod = 0;                    // preferred stereo downmix mode code
};

// Channels the output stage leaves: 1 or 2 after a downmix, otherwise the
// coded count. A 1+1 frame is never downmixed.
int output_channel_count(const OutputConfig& config, Acmod acmod, bool lfe) noexcept;

// Mix levels of an AC-3 frame's cmixlev and surmixlev codes.
MixLevels mix_levels(std::optional<meta::CentreMixLevel> centre,
                     std::optional<meta::SurroundMixLevel> surround) noexcept;
// Mix levels of an E-AC-3 programme's mixing metadata; defaults when absent.
MixLevels mix_levels(const std::optional<meta::MixMetadata>& metadata) noexcept;

// The samples [first, t) that apply_transient_prenoise reads or rewrites for
// a transient at sample t and a processing length of n samples.
std::pair<int, int> transient_prenoise_range(int t, int n) noexcept;
// Replaces the stretch before the transient at t by earlier audio with
// raised-cosine cross-fades. The caller guarantees t >= 0, n in 0..255 and a
// span that covers transient_prenoise_range(t, n).
void apply_transient_prenoise(std::span<float> x, int t, int n);

// The last step of both decoders. Carries the Lt/Rt filter history and the
// RF protection gain from frame to frame and reuses its work buffers, so a
// steady stream allocates nothing.
class OutputStage {
 public:
  OutputStage() = default;
  explicit OutputStage(const OutputConfig& config) : config_(config) {}

  const OutputConfig& config() const noexcept { return config_; }

  // 63 for Lt/Rt with the phase-shift filter, else 0.
  int latency_samples() const noexcept;
  // The protection gain in force at the end of the last frame, in dB.
  double rf_protection_db() const noexcept;
  // Back to silence in the filter and unity protection gain.
  void reset() noexcept;

  // Channels in acmod order, the LFE after the full-bandwidth channels, all
  // of one length. Rewrites the first one or two channels in place.
  // `dialnorm` is the programme's dialogue level. The two channels of 1+1
  // are two programmes: the second takes its own level, `dialnorm2` (the
  // frame's; absent, `dialnorm` serves both), the LFE the first's.
  void apply(std::span<const std::span<float>> channels, Acmod acmod, bool lfe, const MixLevels& levels,
             int dialnorm, std::optional<std::int32_t> dialnorm2 = std::nullopt);
  // As above over owned channels, then resized to output_channel_count.
  void apply(std::vector<std::vector<float>>& channels, Acmod acmod, bool lfe, const MixLevels& levels,
             int dialnorm, std::optional<std::int32_t> dialnorm2 = std::nullopt);
  // Channels in the layout's location order: a downmix first folds them into
  // a 5.1 bed. Rewrites the first channels in place.
  void apply(std::span<const std::span<float>> channels, const eac3::chanmap::Layout& layout, Acmod acmod,
             bool lfe, const MixLevels& levels, int dialnorm, std::optional<std::int32_t> dialnorm2 = std::nullopt);

 private:
  void downmix_ltrt(std::span<const std::span<float>> channels, Acmod acmod, const MixLevels& levels,
                    std::size_t n);

  OutputConfig config_{};
  std::vector<float> shift_history_;              // last 126 samples of the Lt/Rt surround sum
  std::vector<float> shift_delay_[2];             // 63-sample delay of the direct Lt and Rt paths
  std::vector<float> shift_scratch_;              // used while a delay line is renewed
  std::vector<std::span<float>> vector_spans_;    // views built by the vector form
  std::vector<float> fold_buffers_[6];            // 5.1 bed of the layout form: L, C, R, Ls, Rs, LFE
  std::vector<std::span<float>> fold_spans_;      // views over the bed handed to the span form
  std::vector<float> work_left_;                  // Lo, Lt or mono
  std::vector<float> work_right_;                 // Ro or Rt
  std::vector<float> work_surround_;              // Lt/Rt surround sum
  double rf_gain_ = 1.0;
};

}  // namespace ac3
