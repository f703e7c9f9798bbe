// The planning of an E-AC-3 access unit: each programme's substream
// configurations checked and normalised, the channel union of a programme,
// the nominal size of a unit, and the block-count rule a unit breaks.
#include <bit>
#include <string>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/locations.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"

namespace ac3::eac3 {
namespace {

constexpr std::size_t kMaxDependents = 8;
constexpr std::size_t kMaxProgrammes = 8;
constexpr int kMaxRenderedChannels = 16;
// Location bits that name a pair of loudspeakers.
constexpr std::uint16_t kPairBits = 0x0674;

// Each location bit counts once, and a bit in kPairBits counts twice; a mask with one pair bit and
// two other bits names four channels.
int channels_named(std::uint16_t mask) noexcept {
  return std::popcount(mask) + std::popcount(static_cast<std::uint16_t>(mask & kPairBits));
}

}  // namespace

// The offset is the sum of the preceding sizes; for sizes {768, 512, 256} and i = 2 it is 1280 and
// the span holds 256 bytes. i must be below substream_bytes.size().
std::span<const std::uint8_t> AccessUnit::substream(std::size_t i) const noexcept {
  std::size_t offset = 0;
  for (std::size_t k = 0; k < i; ++k) offset += substream_bytes[k];
  return std::span(bytes).subspan(offset, substream_bytes[i]);
}

// Every programme's independent must share the sample rate and block count of the first
// programme's independent. The result lists the independent first, then its dependents in order.
std::expected<std::vector<FrameConfig>, FrameError> validate_programme(const ProgrammeConfig& programme,
                                                                       std::int32_t substreamid, SampleRate rate,
                                                                       std::int32_t numblkscod) {
  const FrameConfig& independent = programme.independent;
  if (independent.strmtyp != StreamType::kIndependent || independent.sample_rate != rate ||
      independent.numblkscod != numblkscod) {
    return std::unexpected(FrameError::kInvalidSubstream);
  }
  if (programme.dependents.size() > kMaxDependents) return std::unexpected(FrameError::kInvalidSubstream);

  std::vector<FrameConfig> out;
  out.reserve(1 + programme.dependents.size());
  out.push_back(independent);
  // The independent's substreamid is the programme's index, while dependents are numbered from 0
  // within their programme.
  out.back().substreamid = substreamid;
  out.back().last_dependent = false;
  for (std::size_t i = 0; i < programme.dependents.size(); ++i) {
    const FrameConfig& d = programme.dependents[i];
    if (d.sample_rate != independent.sample_rate || d.numblkscod != independent.numblkscod) {
      return std::unexpected(FrameError::kInvalidSubstream);
    }
    FrameConfig& n = out.emplace_back(d);
    n.strmtyp = StreamType::kDependent;
    n.substreamid = static_cast<std::int32_t>(i);
    // Only the final dependent is flagged: with three dependents, only i = 2.
    n.last_dependent = i + 1 == programme.dependents.size();
    // Every substream of a programme carries the programme's words.
    n.drc = independent.drc;
    // Heavy settings stay only on the independent, from which the encoder builds the programme's
    // single HeavyCompressor.
    n.heavy.reset();
  }

  // The union of the locations of all the programme's substreams, counted against
  // kMaxRenderedChannels once every substream has passed its own checks.
  std::uint16_t locations = 0;
  for (const FrameConfig& c : out) {
    // Every substream, dependents included, needs a dialnorm from 1 to 31.
    if (c.dialnorm < 1 || c.dialnorm > 31) return std::unexpected(FrameError::kInvalidDialnorm);
    if (auto valid = validate_frame_config(c); !valid) return std::unexpected(valid.error());
    locations |= detail::locations_of(c);
    // With compr, every dependent carries the programme's word, eight bits
    // more than one that is not the last takes without: its smallest frame
    // must hold them too.
    if (independent.heavy && c.strmtyp == StreamType::kDependent && !detail::smallest_frame_fits(c, true)) {
      return std::unexpected(FrameError::kInvalidBitrate);
    }
  }
  if (channels_named(locations) > kMaxRenderedChannels) return std::unexpected(FrameError::kTooManyChannels);
  return out;
}

// The first programme comes from config.independent and config.dependents with substreamid 0, and
// associated programme j gets j + 1. The first failing programme's error is returned and no
// partial plan is kept.
std::expected<std::vector<std::vector<FrameConfig>>, FrameError> plan_access_unit(const AccessUnitConfig& config) {
  if (1 + config.associated.size() > kMaxProgrammes) return std::unexpected(FrameError::kInvalidSubstream);
  const SampleRate rate = config.independent.sample_rate;
  const std::int32_t numblkscod = config.independent.numblkscod;
  std::vector<std::vector<FrameConfig>> plan;
  plan.reserve(1 + config.associated.size());
  auto first = validate_programme(ProgrammeConfig{config.independent, config.dependents}, 0, rate, numblkscod);
  if (!first) return std::unexpected(first.error());
  plan.push_back(std::move(*first));
  for (std::size_t j = 0; j < config.associated.size(); ++j) {
    auto p = validate_programme(config.associated[j], static_cast<std::int32_t>(j + 1), rate, numblkscod);
    if (!p) return std::unexpected(p.error());
    plan.push_back(std::move(*p));
  }
  return plan;
}

// Each substream is checked with the per-frame overload; the first refusal is returned prefixed by
// where it lies, as "associated[1].dependents[0]: " followed by the reason, and nullopt means none
// refused.
std::optional<std::string> block_count_refusal(const AccessUnitConfig& config) {
  const auto programme = [](const FrameConfig& independent, const std::vector<FrameConfig>& dependents,
                            const std::string& where) -> std::optional<std::string> {
    if (auto refusal = block_count_refusal(independent)) return where + "independent: " + *refusal;
    for (std::size_t i = 0; i < dependents.size(); ++i) {
      if (auto refusal = block_count_refusal(dependents[i])) {
        return where + "dependents[" + std::to_string(i) + "]: " + *refusal;
      }
    }
    return std::nullopt;
  };
  if (auto refusal = programme(config.independent, config.dependents, "")) return refusal;
  for (std::size_t j = 0; j < config.associated.size(); ++j) {
    const ProgrammeConfig& p = config.associated[j];
    if (auto refusal = programme(p.independent, p.dependents, "associated[" + std::to_string(j) + "].")) {
      return refusal;
    }
  }
  return std::nullopt;
}

// Adds the rate-derived frame words of every substream without planning or validating the
// configuration; the sum is kept in 64 bits and clamped to UINT32_MAX.
std::uint32_t access_unit_words(const AccessUnitConfig& config) noexcept {
  std::uint64_t words = 0;
  auto add = [&](const FrameConfig& c) {
    words += detail::frame_words_for_rate(c.bitrate_kbps, c.sample_rate, detail::blocks_of(c.numblkscod));
  };
  add(config.independent);
  for (const FrameConfig& d : config.dependents) add(d);
  for (const ProgrammeConfig& p : config.associated) {
    add(p.independent);
    for (const FrameConfig& d : p.dependents) add(d);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(words, UINT32_MAX));
}

// Zero when planning fails; otherwise the capacity of the first programme's last substream, the
// one encode gives the aux bytes to.
std::size_t aux_capacity(const AccessUnitConfig& config) {
  const auto plan = plan_access_unit(config);
  if (!plan) return 0;
  return detail::aux_capacity(plan->front().back());
}

}  // namespace ac3::eac3
