// E-AC-3 trace comparison: where an encoder's trace and a decoder's trace of
// the same substream or access unit first part ways, across the Annex E
// tools as well as the bit allocation.
#include <charconv>
#include <cmath>

#include "kestrune/verify/compare.hpp"
#include "verify/compare_internal.hpp"
#include "verify/text_internal.hpp"

namespace ac3::verify {
namespace {

// Row values are doubles, so a boolean becomes 1.0 or 0.0.
double flag(bool set) { return set ? 1.0 : 0.0; }
// Any nonzero byte counts as set: flag(2) and flag(1) both give 1.0, so tests written as flag(e)
// != flag(d) ignore which nonzero value each side stored.
double flag(std::uint8_t set) { return set != 0 ? 1.0 : 0.0; }
// Vector lengths reach the rows as doubles through this conversion.
double count(std::size_t n) { return static_cast<double>(n); }

// The rows of one walk over a substream: every row carries the frame, the
// substream position and the block being compared (-1 in the header).
struct Walk {
  // Rows go into the caller's vector; the Walk holds only a reference, so that vector must outlive
  // it.
  std::vector<Eac3Mismatch>& out;
  std::uint64_t frame;
  std::int32_t substream;
  // Left at -1 for the rows compare adds before the block walk, and describe omits a negative
  // block from the text.
  std::int32_t block = -1;

  // channel_is_number picks how describe prints channel: true prints " channel N", false sends it
  // through append_stream_label as a coded-stream index. An index of -1 means the row is about the
  // whole field rather than one element.
  void add(Eac3Field field, double encoder, double decoder, std::int32_t channel = -1,
           bool channel_is_number = false, std::int32_t index = -1) {
    // Aggregate initialisation, so the argument order must follow the member order of
    // Eac3Mismatch.
    out.push_back(Eac3Mismatch{frame, substream, block, channel, channel_is_number, index, field, encoder, decoder});
  }
  // A row about one full-bandwidth channel.
  void add_channel(Eac3Field field, double encoder, double decoder, std::int32_t channel, std::int32_t index = -1) {
    add(field, encoder, decoder, channel, true, index);
  }
  // The row adder of the shared rules, for coded stream or full-bandwidth
  // channel `channel`.
  auto adder(std::int32_t channel, bool channel_is_number) {
    // Captures this, so the lambda is only usable while the Walk lives; the generic encoder and
    // decoder parameters accept whatever arithmetic type the shared rules pass, and each is
    // converted to double.
    return [this, channel, channel_is_number](Eac3Field field, auto encoder, auto decoder, std::int32_t index) {
      add(field, static_cast<double>(encoder), static_cast<double>(decoder), channel, channel_is_number, index);
    };
  }
};

// Byte vectors of coded stream `stream`.
void compare_vectors(Walk& walk, const std::vector<std::uint8_t>& e, const std::vector<std::uint8_t>& d,
                     std::int32_t stream, Eac3Field count_field, Eac3Field element_field) {
  // false makes describe print the stream index through the coded-stream label, so a low index
  // reads as a channel and a higher one as LFE or coupling.
  detail::compare_elements(e, d, walk.adder(stream, false), count_field, element_field);
}

// Coordinate vectors of full-bandwidth channel `channel`.
void compare_vectors(Walk& walk, const std::vector<double>& e, const std::vector<double>& d, std::int32_t channel,
                     Eac3Field count_field, Eac3Field element_field) {
  // true makes describe print the plain channel number.
  detail::compare_elements(e, d, walk.adder(channel, true), count_field, element_field);
}

// Enhanced-coupling code vectors of full-bandwidth channel `channel`; the
// three share one count field.
void compare_vectors(Walk& walk, const std::vector<std::int32_t>& e, const std::vector<std::int32_t>& d,
                     std::int32_t channel, Eac3Field element_field) {
  detail::compare_elements(e, d, walk.adder(channel, true), Eac3Field::kEcplCoordinateCount, element_field);
}

// The value of channel c, when both vectors hold one.
template <typename T>
bool both_hold(const std::vector<T>& e, const std::vector<T>& d, std::size_t c) {
  // Needed because c is bounded only by chintransproc's length; a channel past the end of either
  // vector is not compared.
  return c < e.size() && c < d.size();
}

// Transient pre-noise data of two substreams that both carry it. The three
// vectors run per channel; a length that differs between the two sides
// gives a count row (index -1) in place of reading past either vector.
void compare_transient_prenoise(Walk& walk, const Eac3SubstreamTrace& e, const Eac3SubstreamTrace& d) {
  // After this count row nothing else about pre-noise is compared.
  if (e.chintransproc.size() != d.chintransproc.size()) {
    walk.add(Eac3Field::kChintransproc, count(e.chintransproc.size()), count(d.chintransproc.size()));
    return;
  }
  // Unlike the channel list, a length difference here adds only a count row and the loop still
  // runs. Example: three channels with transprocloc sizes 3 and 2 give a count row, and channel
  // 2's location is skipped by both_hold.
  if (e.transprocloc.size() != d.transprocloc.size())
    walk.add(Eac3Field::kTransprocloc, count(e.transprocloc.size()), count(d.transprocloc.size()));
  if (e.transproclen.size() != d.transproclen.size())
    walk.add(Eac3Field::kTransproclen, count(e.transproclen.size()), count(d.transproclen.size()));
  for (std::size_t c = 0; c < e.chintransproc.size(); ++c) {
    const auto channel = static_cast<std::int32_t>(c);
    const bool on_e = e.chintransproc[c];
    const bool on_d = d.chintransproc[c];
    if (on_e != on_d) {
      // Per-channel rows keep channel -1 and carry the channel number in index, so the text shows
      // it as a subscript after the field name rather than as a channel label.
      walk.add(Eac3Field::kChintransproc, flag(on_e), flag(on_d), -1, false, channel);
      // A channel flagged on one side only has its location and length left uncompared.
      continue;
    }
    // Both sides off: the stored location and length of this channel are not compared.
    if (!on_e) continue;
    if (both_hold(e.transprocloc, d.transprocloc, c) && e.transprocloc[c] != d.transprocloc[c])
      walk.add(Eac3Field::kTransprocloc, e.transprocloc[c], d.transprocloc[c], -1, false, channel);
    if (both_hold(e.transproclen, d.transproclen, c) && e.transproclen[c] != d.transproclen[c])
      walk.add(Eac3Field::kTransproclen, e.transproclen[c], d.transproclen[c], -1, false, channel);
  }
}

void compare_stream(Walk& walk, const Eac3StreamTrace& e, const Eac3StreamTrace& d, std::int32_t stream) {
  // Delta rows go through the adder with channel_is_number false, so they are labelled by coded
  // stream.
  detail::compare_delta<Eac3Field>(e.delta, d.delta, walk.adder(stream, false));
  // stream is passed as channel with channel_is_number left false, matching the adder's labelling.
  if (e.start_bin != d.start_bin) walk.add(Eac3Field::kStreamStartBin, e.start_bin, d.start_bin, stream);
  if (e.endmant != d.endmant) walk.add(Eac3Field::kEndmant, e.endmant, d.endmant, stream);
  if (flag(e.ahtinu) != flag(d.ahtinu)) {
    // Coded by different transforms: the exponents and baps mean different
    // things, so they are not compared.
    walk.add(Eac3Field::kAhtinu, flag(e.ahtinu), flag(d.ahtinu), stream);
    return;
  }
  // Both sides agree on ahtinu here, so testing e alone covers both; chgaqmod is compared only for
  // streams that use AHT.
  if (e.ahtinu != 0 && e.chgaqmod != d.chgaqmod) walk.add(Eac3Field::kChgaqmod, e.chgaqmod, d.chgaqmod, stream);
  compare_vectors(walk, e.exponents, d.exponents, stream, Eac3Field::kExponentCount, Eac3Field::kExponent);
  compare_vectors(walk, e.baps, d.baps, stream, Eac3Field::kBapCount, Eac3Field::kBap);
  compare_vectors(walk, e.aht_gains, d.aht_gains, stream, Eac3Field::kAhtGainCount, Eac3Field::kAhtGain);
}

void compare_channel(Walk& walk, const Eac3ChannelTrace& e, const Eac3ChannelTrace& d, std::int32_t channel) {
  // Block switching is checked on its own and never stops the later checks of the channel.
  if (flag(e.blksw) != flag(d.blksw)) walk.add_channel(Eac3Field::kBlksw, flag(e.blksw), flag(d.blksw), channel);
  // A coupling membership mismatch skips the coupling coordinates and enhanced-coupling vectors,
  // but the spectral extension checks below still run.
  if (flag(e.chincpl) != flag(d.chincpl)) {
    walk.add_channel(Eac3Field::kChincpl, flag(e.chincpl), flag(d.chincpl), channel);
  } else if (e.chincpl != 0) {
    compare_vectors(walk, e.cplco, d.cplco, channel, Eac3Field::kCplcoCount, Eac3Field::kCplco);
    // The three enhanced-coupling vectors after this are compared whether or not ecpltrans
    // matched.
    if (flag(e.ecpltrans) != flag(d.ecpltrans))
      walk.add_channel(Eac3Field::kEcpltrans, flag(e.ecpltrans), flag(d.ecpltrans), channel);
    compare_vectors(walk, e.ecplamp, d.ecplamp, channel, Eac3Field::kEcplamp);
    compare_vectors(walk, e.ecplangle, d.ecplangle, channel, Eac3Field::kEcplangle);
    compare_vectors(walk, e.ecplchaos, d.ecplchaos, channel, Eac3Field::kEcplchaos);
  }
  // A spectral extension mismatch ends the channel; spxblnd and spxco are compared only when both
  // sides use it.
  if (flag(e.chinspx) != flag(d.chinspx)) {
    walk.add_channel(Eac3Field::kChinspx, flag(e.chinspx), flag(d.chinspx), channel);
    return;
  }
  if (e.chinspx == 0) return;
  if (e.spxblnd != d.spxblnd) walk.add_channel(Eac3Field::kSpxblnd, e.spxblnd, d.spxblnd, channel);
  compare_vectors(walk, e.spxco, d.spxco, channel, Eac3Field::kSpxcoCount, Eac3Field::kSpxco);
}

// Block-level rows keep channel -1, so describe prints no channel for them.
void compare_block(Walk& walk, const Eac3BlockTrace& e, const Eac3BlockTrace& d) {
  if (e.bit_offset != d.bit_offset)
    walk.add(Eac3Field::kBitOffset, static_cast<double>(e.bit_offset), static_cast<double>(d.bit_offset));
  // Only the flag is checked here; the delta data itself is compared per stream in compare_stream.
  if (flag(e.deltbaie) != flag(d.deltbaie)) walk.add(Eac3Field::kDeltbaie, flag(e.deltbaie), flag(d.deltbaie));
  // A coupling-use mismatch skips the coupling range fields, but the rest of the block is still
  // checked; spxinu below works the same way.
  if (flag(e.cplinu) != flag(d.cplinu)) {
    walk.add(Eac3Field::kCplinu, flag(e.cplinu), flag(d.cplinu));
  } else if (e.cplinu != 0) {
    if (flag(e.ecplinu) != flag(d.ecplinu)) walk.add(Eac3Field::kEcplinu, flag(e.ecplinu), flag(d.ecplinu));
    if (e.cplstrtmant != d.cplstrtmant) walk.add(Eac3Field::kCplstrtmant, e.cplstrtmant, d.cplstrtmant);
    if (e.cplendmant != d.cplendmant) walk.add(Eac3Field::kCplendmant, e.cplendmant, d.cplendmant);
  }
  if (flag(e.spxinu) != flag(d.spxinu)) {
    walk.add(Eac3Field::kSpxinu, flag(e.spxinu), flag(d.spxinu));
  } else if (e.spxinu != 0) {
    if (e.spx_start_bin != d.spx_start_bin) walk.add(Eac3Field::kSpxStartBin, e.spx_start_bin, d.spx_start_bin);
    if (e.spx_end_bin != d.spx_end_bin) walk.add(Eac3Field::kSpxEndBin, e.spx_end_bin, d.spx_end_bin);
    if (e.spx_copy_start_bin != d.spx_copy_start_bin)
      walk.add(Eac3Field::kSpxCopyStartBin, e.spx_copy_start_bin, d.spx_copy_start_bin);
  }
  // With bit allocation on one side only there is nothing to pair, so streams and channels are
  // skipped.
  if (e.bit_allocation_computed != d.bit_allocation_computed) {
    walk.add(Eac3Field::kBitAllocationComputed, flag(e.bit_allocation_computed), flag(d.bit_allocation_computed));
    return;
  }
  // Neither side computed bit allocation, so the block has nothing more to compare.
  if (!e.bit_allocation_computed) return;

  // A stream count mismatch gives one row and no per-stream rows.
  if (e.streams.size() != d.streams.size()) {
    walk.add(Eac3Field::kStreamCount, count(e.streams.size()), count(d.streams.size()));
  } else {
    for (std::size_t j = 0; j < e.streams.size(); ++j)
      compare_stream(walk, e.streams[j], d.streams[j], static_cast<std::int32_t>(j));
  }
  // The channels are compared whether or not the streams matched.
  if (e.channel_records.size() != d.channel_records.size()) {
    // A channel count mismatch ends the block with one row; with equal counts the channel records
    // are paired by position.
    walk.add(Eac3Field::kFullBandwidthChannelCount, count(e.channel_records.size()),
             count(d.channel_records.size()));
    return;
  }
  for (std::size_t c = 0; c < e.channel_records.size(); ++c)
    compare_channel(walk, e.channel_records[c], d.channel_records[c], static_cast<std::int32_t>(c));
}

// The text of one value: whole numbers below 1e15 in magnitude as integers,
// anything else (fractions, huge values, infinities, NaN) as "%f" spells it.
void format_mismatch_value(std::string& out, double value) {
  // Whole values under 1e15 in magnitude fit an int64 easily: 3.0 prints "3" and -2.0 prints "-2".
  // 0.5 fails the floor test and prints "0.500000"; NaN fails it because it never equals itself;
  // infinity passes the floor test but fails the magnitude test.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    detail::append_number(out, static_cast<std::int64_t>(value));
    return;
  }
  // The longest fixed rendering of a double: 309 integer digits, a sign, the
  // point and six decimals.
  char buffer[330];
  // With the buffer sized for the longest rendering, result.ptr marks the end of the written text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

}  // namespace

std::vector<Eac3Mismatch> compare(const Eac3SubstreamTrace& encoder, const Eac3SubstreamTrace& decoder,
                                  std::size_t frame, int substream) {
  std::vector<Eac3Mismatch> out;
  // The Walk starts with block -1, so every header and pre-noise row prints without a block.
  Walk walk{out, frame, substream};
  const Eac3SubstreamTrace& e = encoder;
  const Eac3SubstreamTrace& d = decoder;

  // All three header fields are compared before any early return, so several header rows can come
  // out together.
  if (e.strmtyp != d.strmtyp) walk.add(Eac3Field::kStrmtyp, e.strmtyp, d.strmtyp);
  if (e.substreamid != d.substreamid) walk.add(Eac3Field::kSubstreamid, e.substreamid, d.substreamid);
  if (e.blocks_per_syncframe != d.blocks_per_syncframe)
    walk.add(Eac3Field::kBlocksPerSyncframe, e.blocks_per_syncframe, d.blocks_per_syncframe);
  // If only one side carries transient pre-noise data, the pre-noise data and the blocks are both
  // left uncompared.
  if (e.transproce != d.transproce) {
    walk.add(Eac3Field::kTransproce, flag(e.transproce), flag(d.transproce));
    return out;
  }
  if (e.transproce) compare_transient_prenoise(walk, e, d);
  // Any row so far, header or pre-noise, stops the comparison here, so block rows appear only for
  // substreams whose header and pre-noise data agree.
  if (!out.empty()) return out;

  // The block pairs go to the shared block walker, with compare_block as the rule for each pair
  // and kBlockReached as the field it is given.
  detail::compare_blocks(walk, e.blocks, d.blocks, Eac3Field::kBlockReached, compare_block);
  return out;
}

std::vector<Eac3Mismatch> compare(const Eac3AccessUnitTrace& encoder, const Eac3AccessUnitTrace& decoder,
                                  std::size_t frame) {
  const auto e = encoder.substreams();
  const auto d = decoder.substreams();
  // Different substream counts give a single row with substream, block and channel all -1, and no
  // substream is compared.
  if (e.size() != d.size()) {
    std::vector<Eac3Mismatch> out;
    out.push_back(Eac3Mismatch{frame, -1, -1, -1, false, -1, Eac3Field::kSubstreamCount, count(e.size()),
                               count(d.size())});
    return out;
  }
  // Substreams are paired by position, and the first one with any rows is the whole result; later
  // substreams are not compared.
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::vector<Eac3Mismatch> rows = compare(e[i], d[i], frame, static_cast<int>(i));
    if (!rows.empty()) return rows;
  }
  // An empty result means every substream matched.
  return {};
}

std::string describe(const Eac3Mismatch& mismatch, int full_bandwidth_channels, int channels_with_lfe) {
  std::string line = "frame ";
  detail::append_number(line, mismatch.frame);
  // Negative positions are left out of the text, so access-unit and header rows read shorter.
  if (mismatch.substream >= 0) {
    line.append(" substream ");
    detail::append_number(line, mismatch.substream);
  }
  if (mismatch.block >= 0) {
    line.append(" block ");
    detail::append_number(line, mismatch.block);
  }
  if (mismatch.channel >= 0) {
    // Full-bandwidth channel rows print the number directly; coded-stream rows go through the
    // label, which needs the channel counts passed in.
    if (mismatch.channel_is_number) {
      line.append(" channel ");
      detail::append_number(line, mismatch.channel);
    } else {
      detail::append_stream_label(line, mismatch.channel, full_bandwidth_channels, channels_with_lfe);
    }
  }
  detail::append_field(line, describe(mismatch.field), mismatch.index);
  line.append(" encoder=");
  // Both values share the integer-or-fixed rendering, so a flag prints as 0 or 1 and a length as a
  // plain count.
  format_mismatch_value(line, mismatch.encoder);
  line.append(" decoder=");
  format_mismatch_value(line, mismatch.decoder);
  return line;
}

std::string report(std::span<const Eac3Mismatch> mismatches, const Eac3AccessUnitTrace& trace) {
  const auto substreams = trace.substreams();
  return detail::join_lines(mismatches, [&](const Eac3Mismatch& row) {
    int full_bandwidth_channels = 0;
    int channels_with_lfe = 0;
    // The counts come from the substream the row names. A row with substream -1, or one past the
    // trace's list, gets zeros, and then any stream index it carries reaches the coupling branch
    // of append_stream_label.
    if (row.substream >= 0 && static_cast<std::size_t>(row.substream) < substreams.size()) {
      const Eac3SubstreamTrace& s = substreams[static_cast<std::size_t>(row.substream)];
      // fullbw_channels bounds the channel labels; channels, which counts the LFE as well, bounds
      // the LFE label.
      full_bandwidth_channels = s.fullbw_channels;
      channels_with_lfe = s.channels;
    }
    return describe(row, full_bandwidth_channels, channels_with_lfe);
  });
}

}  // namespace ac3::verify
