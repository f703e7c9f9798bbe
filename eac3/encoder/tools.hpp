// The Annex E and A/52 coding tools of the E-AC-3 encoder: the decisions
// (spectral extension, coupling, the adaptive hybrid transform), the
// coupling channel with its coordinates or enhanced-coupling parameters,
// the spectral-extension coordinates, and the AHT coefficients, gains and
// mantissa words. Each stage reads and fills the frame's records of
// encoder_state.hpp; the small rules they are made of are declared here too,
// over explicit values, so that each can be checked on its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "eac3/encoder/encoder_state.hpp"

namespace ac3::eac3::detail {

// Room in the frame record for every tool's per-frame lists at their
// largest, so that no frame allocates when a tool first switches on.
void reserve_tool_storage(EncoderState& s);

// Gives the frame record one slot record per slot, parking records past the
// slot count instead of destroying them (and taking them back later), so
// that a frame's slot records keep their storage when coupling comes and goes.
void fit_slot_records(EncoderState& s);

// ---- Decisions -------------------------------------------------------------

// The rate per channel at and above which spectral extension is not used,
// for a share of the frame's energy above the extension's begin bin.
int spx_threshold(double share) noexcept;

// The provisional begin bin of the high-band share: from the configured
// spxbegf, or, when it is negative, from the rate per channel.
int spx_provisional_begin_bin(int spxbegf, int rate_per_channel) noexcept;

// Fills the spectral-extension fields of `f` for a frame that uses it,
// ending where `cuts` says (spxendf 7, bin 229, uncut).
void set_spx_parameters(FrameSyntax& f, const FrameConfig& c, int nfchans, int rate_per_channel,
                        const ToolCuts& cuts = {});
// The end subband of an extension end code (A/52 Annex E).
int spx_end_subband(int spxendf) noexcept;

// The coupling begin code before any region rule: the configured one (at
// most 15) or one from the rate per channel.
int coupling_begin_code(const FrameConfig& c, int rate_per_channel) noexcept;

// Standard and enhanced coupling regions; false (and `f` left without
// coupling) when the region is empty. Without spectral extension the
// region ends at the end code of `cuts` (15, uncut).
[[nodiscard]] bool set_standard_coupling(FrameSyntax& f, const FrameConfig& c, int rate_per_channel,
                                         const ToolCuts& cuts = {});
[[nodiscard]] bool set_enhanced_coupling(FrameSyntax& f, const FrameConfig& c, int rate_per_channel,
                                         const ToolCuts& cuts = {});
// Every coupling field back to a frame without coupling.
void clear_coupling(FrameSyntax& f) noexcept;

// What the coupling measurement found: the coupled region's share of the
// low band's energy, how well one channel and per-band gains rebuild the
// channels (1 = exactly), and the subbands it measured.
struct CouplingFit {
  double share = 0.0;
  double fit = 0.0;
  int subbands = 0;
};
CouplingFit measure_coupling(EncoderState& s, int rate_per_channel);

// The automatic coupling rule for nfchans channels at a rate per channel.
bool coupling_pays(const CouplingFit& fit, int nfchans, int rate_per_channel) noexcept;

// Rematrixing bands below the coupling or extension region.
int remat_band_count(const FrameSyntax& f) noexcept;

// End bin of the full-bandwidth channels.
int fullbw_end_bin(const FrameSyntax& f) noexcept;

// Whether a slot's six block energies let the adaptive hybrid transform
// code it: all silent, or within 10 dB of each other.
bool aht_suits(std::span<const double, 6> energies) noexcept;

// Stage: spectral extension, then coupling, with their parameters; adds the
// coupling slot when coupling is in use.
void decide_extension_and_coupling(EncoderState& s);
// Stage: the per-slot AHT choice (after the slots' ranges are set).
void decide_aht(EncoderState& s);

// ---- Coupling channel ------------------------------------------------------

// Stage: the coupling channel in the coupling slot, standard coordinates or
// enhanced-coupling parameters with the angle-interpolation flag.
void form_coupling_channel(EncoderState& s);
// Enhanced-coupling amplitude, angle and chaos codes and ecplangleintrp,
// once the coupling channel exists.
void choose_ecpl_parameters(EncoderState& s);
// The coupling leak codes from the coupling slot's first exponent.
void set_coupling_leaks(FrameSyntax& f, int cpl_slot) noexcept;

// Whether the enhanced coupling channel (twice the sum of the channels)
// would leave the fixed-point range in some block of the frame.
bool ecpl_channel_saturates(EncoderState& s);

// ---- Adaptive hybrid transform ----------------------------------------------

// The six AHT rows of every bin of an AHT slot, in 25-bit fixed point, and
// their per-bin exponent minimum into `minimum` (from the slot's start bin).
void aht_transform_slot(EncoderState& s, int slot, std::span<std::uint8_t> minimum);
// The normalised AHT values of every AHT slot, once its exponents are coded;
// gains start at 1.
void set_aht_values(EncoderState& s);
// Bits of one AHT slot's mantissas and gain words at the hebaps of its run,
// under gain-adaptive mode gaqmod; sets the slot's per-bin gains.
int aht_channel_bits(ChannelSyntax& ch, int gaqmod);
// The bits the slot's words take as they stand: its hebaps, its mode and
// the gains last set (which aht_channel_bits chose for the hebaps it saw).
int aht_channel_bits_as_coded(const ChannelSyntax& ch);
// The gain-adaptive mode of every AHT slot (the configured one, or the
// cheapest), leaving each slot's gains for its mode.
void choose_gaq_modes(EncoderState& s);
// Whether a slot's hebaps hold a bin that only the vector quantiser codes.
bool needs_vector_quantiser(const ChannelSyntax& ch) noexcept;
// Whether slot `slot`, coded with the hybrid transform, would have no bin at
// hebap 1..7 at SNR offset `offset` (the coupling leak codes taken as 0).
// Uses the slot's first run and mask as scratch.
bool aht_clear_of_vector_quantiser(EncoderState& s, int slot, int offset);
// Takes the hybrid transform off every slot that needs the vector
// quantiser at the frame's offset; true when any slot changed (its
// exponents and the frame's rate must then be coded again).
[[nodiscard]] bool drop_vector_quantised_aht(EncoderState& s) noexcept;

// The words of one slot in one block onto the block's mantissa writer: an
// AHT slot writes all six blocks in block 0 (and its values become their
// reconstructions); any other slot adds its block's mantissas.
void pack_slot_mantissas(EncoderState& s, int slot, int block);
// What a decoder rebuilds (without dither) for bins [start, end) of a slot
// in a block.
void reconstruct_coefficients(const EncoderState& s, int slot, int block, int start, int end,
                              std::span<double, 256> out);

// ---- Spectral-extension coordinates ------------------------------------------

// The noise-blend code of an extension region.
int spx_blend_code(std::span<const double> region) noexcept;
// Stage: blend codes and coordinates, after the mantissas are quantised.
void choose_spx_coordinates(EncoderState& s);

}  // namespace ac3::eac3::detail
