/*
 * Tests the quality metrics and the perceptual model from quality.hpp. The first group checks
 * reconstruction_error, which quantizes a 25-bit fixed-point coefficient at a given exponent and
 * bap. It also checks accumulate_block, which adds per-band signal and quantization-noise energy
 * into a BandNoise. Then it checks snr_db, band_snr_db and noise_to_mask, which reduce those sums
 * against per-band thresholds. The second group drives PerceptualModel::analyse block by block and
 * checks band centres, the threshold in quiet, spreading, energy, tonality and perceptual entropy.
 * Tonality depends on the two blocks each channel analysed before, so the order of analyse and
 * reset calls per channel matters, and copy and move must carry that history.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kestrune/quality.hpp"

namespace ac3::quality {
namespace {

// kOne is 2^24. Coefficients lie in [-kOne, kOne), that is [-1, 1).
constexpr std::int32_t kOne = 1 << 24;  // 1.0 in 25-bit fixed point

// The error is the value minus its quantized level, after scaling by 2^exponent and then scaling
// back. Bap 0 keeps nothing. Baps 1 to 5 use 3, 5, 7, 11 and 15 symmetric levels, and higher baps
// use that many bits. For example, bap 15 at exponent 24 turns 1 into kOne, which clamps to
// 32767/32768. The error is then 2^-15 scaled back by 2^-24, which is 2^-39.
TEST(QualityNoise, ReconstructionError) {
  const struct {
    const char* name;
    std::int32_t v;
    int exponent, bap;
    double error;
  } cases[] = {
      {"bap 0 leaves the whole value", kOne / 2, 0, 0, 0.5},
      {"bap 0 with an exponent", kOne / 4, 1, 0, 0.25},
      {"3 levels, zero", 0, 0, 1, 0.0},
      {"3 levels, 0.5 to 2/3", kOne / 2, 0, 1, 0.5 - 2.0 / 3.0},
      {"3 levels, exponent 3 scales back", kOne / 16, 3, 1, (0.5 - 2.0 / 3.0) / 8.0},
      {"5 levels, 0.3 to 2/5", kOne / 10 * 3, 0, 2, (kOne / 10 * 3) / double(kOne) - 0.4},
      {"7 levels, -1 to -6/7", -kOne, 0, 3, -1.0 + 6.0 / 7.0},
      {"11 levels, -0.8 to -8/11", -kOne / 10 * 8 - 1, 0, 4, (-kOne / 10 * 8 - 1) / double(kOne) + 8.0 / 11.0},
      {"15 levels, top clamps to 14/15", kOne - 1, 0, 5, (kOne - 1) / double(kOne) - 14.0 / 15.0},
      {"5 bits, on a step", kOne / 2, 0, 6, 0.0},
      {"5 bits, half a step rounds up", kOne / 2 + (1 << 19), 0, 6, -1.0 / 32.0},
      {"5 bits, rounds toward minus infinity", -(1 << 19) - 1, 0, 6, ((1 << 19) - 1) / double(kOne)},
      {"5 bits, top clamps", kOne - 1, 0, 6, (kOne - 1 - 15 * (1 << 20)) / double(kOne)},
      {"14 bits", 12345, 0, 14, (12345 - 6 * 2048) / double(kOne)},
      {"16 bits, top clamps to 32767", kOne - 1, 0, 15, 511.0 / kOne},
      {"16 bits, -1 exactly", -kOne, 0, 15, 0.0},
      {"16 bits at exponent 24 clamps", 1, 24, 15, std::ldexp(1.0, -39)},
      {"12 bits at exponent 10", 5, 10, 13, (5120.0 - 8192.0) / kOne / 1024.0},
  };
  // In the "12 bits at exponent 10" case, 5 * 1024 = 5120 and the step is 2^24 / 2^11 = 8192.
  // 5120/8192 = 0.625 rounds up to one step, so the error is (5120 - 8192) / kOne / 1024.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(reconstruction_error(c.v, c.exponent, c.bap), c.error) << c.name;
  }
}

TEST(QualityNoise, AccumulateBlockBandsAndNoise) {
  // Bins 119..133 straddle bands 43 (109..120), 44 (121..132) and 45 (133..156).
  std::array<std::uint8_t, 253> exps{};
  // With bap 15 and exponent 0, every value used here lies on a 16-bit step, so only bins with
  // their bap changed add noise.
  std::array<std::uint8_t, 253> baps{};
  baps.fill(15);
  std::vector<std::int32_t> coefs(15, 0);
  coefs[0] = kOne / 2;       // bin 119
  coefs[1] = kOne / 4;       // bin 120
  coefs[2] = kOne / 8;       // bin 121
  coefs[14] = -kOne / 2;     // bin 133
  // baps and exps are indexed by absolute bin, while coefs is indexed from start: coefs[1] is bin
  // 120.
  baps[120] = 0;                    // whole value is noise
  baps[121] = 6;                    // on a 5-bit step: no noise
  // Bin 132 is 2^19 over a 5-bit step of 2^20, so it rounds up and leaves noise of (2^-5)^2 =
  // 1/1024.
  coefs[13] = kOne / 2 + (1 << 19);  // bin 132: half a 5-bit step
  baps[132] = 6;
  BandNoise r;
  r.signal[44] = 1.0;  // accumulates onto what is there
  // The range is half open, so it covers bins 119 to 133.
  accumulate_block(coefs, exps, baps, 119, 134, r);
  const double c132 = coefs[13] / double(kOne);
  // Band 43 gets bins 119 and 120 (0.25 + 0.0625). Only bin 120, at bap 0, counts as noise.
  EXPECT_DOUBLE_EQ(r.signal[43], 0.25 + 0.0625);
  EXPECT_DOUBLE_EQ(r.noise[43], 0.0625);
  // Band 44 keeps its preset 1.0 and adds bins 121 and 132. Bin 121 sits on a step, so only bin
  // 132 adds noise.
  EXPECT_DOUBLE_EQ(r.signal[44], 1.0 + 1.0 / 64 + c132 * c132);
  EXPECT_DOUBLE_EQ(r.noise[44], 1.0 / 1024);
  EXPECT_DOUBLE_EQ(r.signal[45], 0.25);
  EXPECT_DOUBLE_EQ(r.noise[45], 0.0);
  for (std::size_t b = 0; b < 50; ++b) {
    if (b < 43 || b > 45) {
      EXPECT_EQ(r.signal[b] + r.noise[b], 0.0) << b;
    }
  }
  // signal_energy sums every band. clear zeroes both signal and noise.
  EXPECT_DOUBLE_EQ(r.signal_energy(), r.signal[43] + r.signal[44] + r.signal[45]);
  r.clear();
  EXPECT_EQ(r.signal_energy(), 0.0);
  EXPECT_EQ(r.noise_energy(), 0.0);
}

// Bins the spans do not hold, and bins past 252, are left out.
TEST(QualityNoise, AccumulateBlockStaysInsideItsSpans) {
  // All zero exponents and baps make every bin pure noise at 0.25 energy, so both totals count the
  // bins read.
  const std::vector<std::uint8_t> zeros(300, 0);
  const std::vector<std::int32_t> coefs(300, kOne / 2);
  const struct {
    const char* name;
    std::size_t coefs, exps, baps;
    int start, end;
    double signal;
  } cases[] = {
      {"end past 253", 300, 300, 300, 0, 300, 253 * 0.25},
      {"short coefficients", 10, 300, 300, 5, 253, 10 * 0.25},
      {"short exponents", 300, 7, 300, 0, 253, 7 * 0.25},
      {"short baps", 300, 300, 3, 0, 253, 3 * 0.25},
      {"empty range", 300, 300, 300, 8, 8, 0.0},
      {"reversed range", 300, 300, 300, 8, 2, 0.0},
      {"negative start", 300, 300, 300, -4, 10, 0.0},
  };
  for (const auto& c : cases) {
    BandNoise r;
    accumulate_block(std::span(coefs).first(c.coefs), std::span(zeros).first(c.exps),
                     std::span(zeros).first(c.baps), c.start, c.end, r);
    EXPECT_DOUBLE_EQ(r.signal_energy(), c.signal) << c.name;
    EXPECT_DOUBLE_EQ(r.noise_energy(), c.signal) << c.name;  // bap 0: noise is the signal
  }
}

// snr_db gives 10*log10(signal/noise) over all bands, capped at 200 dB. It also gives 200 dB when
// either total is zero. band_snr_db applies the same rule to each band.
TEST(QualityNoise, SnrDb) {
  const struct {
    const char* name;
    int signal_band;
    double signal;
    int noise_band;
    double noise;
    double total_db, signal_band_db, noise_band_db;
  } cases[] = {
      {"no signal, no noise", 0, 0.0, 0, 0.0, 200, 200, 200},
      {"signal without noise", 3, 1.0, 3, 0.0, 200, 200, 200},
      {"noise without signal", 3, 0.0, 3, 1.0, 200, 200, 200},
      {"equal in one band", 3, 2.0, 3, 2.0, 0, 0, 0},
      {"20 dB", 10, 100.0, 10, 1.0, 20, 20, 20},
      {"capped at 200", 10, 1.0, 10, 1e-30, 200, 200, 200},
      {"different bands", 3, 1.0, 7, 1.0, 0, 200, 200},
  };
  for (const auto& c : cases) {
    BandNoise r;
    r.signal[static_cast<std::size_t>(c.signal_band)] = c.signal;
    r.noise[static_cast<std::size_t>(c.noise_band)] += c.noise;
    EXPECT_NEAR(snr_db(r), c.total_db, 1e-12) << c.name;
    std::array<double, 50> bands;
    // Filling with -1 shows that band_snr_db writes untouched bands too: band 20 holds nothing and
    // must read 200.
    bands.fill(-1.0);
    band_snr_db(r, bands);
    EXPECT_NEAR(bands[static_cast<std::size_t>(c.signal_band)], c.signal_band_db, 1e-12) << c.name;
    EXPECT_NEAR(bands[static_cast<std::size_t>(c.noise_band)], c.noise_band_db, 1e-12) << c.name;
    EXPECT_EQ(bands[20], 200.0) << c.name;
  }
}

// At bap 0 every bin's noise equals its signal, so the total and every band come out at 0 dB.
TEST(QualityNoise, BapZeroBlockHasZeroSnr) {
  std::vector<std::int32_t> coefs(253);
  for (std::size_t i = 0; i < coefs.size(); ++i) coefs[i] = static_cast<std::int32_t>((i * 7919) % kOne) - kOne / 2;
  const std::vector<std::uint8_t> exps(253, 0), baps(253, 0);
  BandNoise r;
  accumulate_block(coefs, exps, baps, 0, 253, r);
  EXPECT_DOUBLE_EQ(snr_db(r), 0.0);
  std::array<double, 50> bands{};
  band_snr_db(r, bands);
  for (const double db : bands) EXPECT_DOUBLE_EQ(db, 0.0);
}

// Only bands with both signal and a threshold above zero are counted, and each has nmr = noise /
// threshold. mean_nmr_db is 10*log10 of the mean nmr, worst_nmr_db is the largest (the first band
// wins a tie), and worst_band is -1 when no band counts. weighted_log2_sum adds bins * log2(1 +
// nmr). For the "two bands" case the nmrs are 4 and 0.25, so the mean is 2.125 and the sum is
// log2(5) + 24 * log2(1.25). A zero nmr reads -300 dB.
TEST(QualityNoise, NoiseToMask) {
  struct Band {
    int band;
    double signal, noise, threshold;
  };
  const struct {
    const char* name;
    std::vector<Band> bands;
    double mean_db, worst_db;
    int worst_band, counted;
    double weighted;
  } cases[] = {
      {"no signal", {{5, 0.0, 1.0, 1.0}}, 0, 0, -1, 0, 0},
      {"no threshold", {{5, 1.0, 1.0, 0.0}}, 0, 0, -1, 0, 0},
      {"noise at threshold, band 45 of 24 bins", {{45, 1.0, 0.5, 0.5}}, 0, 0, 45, 1, 24},
      {"one-bin band, nmr 1", {{0, 1.0, 2.0, 2.0}}, 0, 0, 0, 1, 1},
      {"two bands",
       {{3, 1.0, 4.0, 1.0}, {45, 1.0, 0.25, 1.0}},
       10 * std::log10(2.125), 10 * std::log10(4.0), 3, 2, std::log2(5.0) + 24 * std::log2(1.25)},
      {"tie: first band wins", {{7, 1.0, 2.0, 1.0}, {9, 1.0, 2.0, 1.0}}, 10 * std::log10(2.0),
       10 * std::log10(2.0), 7, 2, 2 * std::log2(3.0)},
      {"no noise", {{8, 1.0, 0.0, 1.0}}, -300, -300, 8, 1, 0},
  };
  for (const auto& c : cases) {
    BandNoise r;
    std::array<double, 50> thresholds{};
    for (const auto& b : c.bands) {
      const auto i = static_cast<std::size_t>(b.band);
      r.signal[i] = b.signal;
      r.noise[i] = b.noise;
      thresholds[i] = b.threshold;
    }
    const NoiseToMask m = noise_to_mask(r, thresholds);
    EXPECT_NEAR(m.mean_nmr_db, c.mean_db, 1e-12) << c.name;
    EXPECT_NEAR(m.worst_nmr_db, c.worst_db, 1e-12) << c.name;
    EXPECT_EQ(m.worst_band, c.worst_band) << c.name;
    EXPECT_EQ(m.bands, c.counted) << c.name;
    EXPECT_NEAR(m.weighted_log2_sum, c.weighted, 1e-12) << c.name;
  }
}

// ---------------------------------------------------------------------------

const PerceptualConfig kEncoderConfig{96.0, true, 60.0};
const PerceptualConfig kNoQuiet{96.0, false, 60.0};

// Gives a fixed broadband block of 256 values, a sine plus a cosine with a quadratic phase, linear
// in scale. Energies therefore grow with scale squared.
std::vector<double> test_block(double scale = 1.0) {
  std::vector<double> x(256);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = scale * (0.3 * std::sin(0.7 * k) + 0.05 * std::cos(2.3 * k * k));
  return x;
}

// Each call advances the channel's history, so a discarded result still changes the next tonality.
BlockAnalysis analysed(PerceptualModel& m, int channel, const std::vector<double>& x, int count = 256) {
  BlockAnalysis a;
  m.analyse(channel, x, count, a);
  return a;
}

bool all_tonality(const BlockAnalysis& a, double value) {
  for (std::size_t b = 0; b < 50; ++b) {
    if (a.tonality[b] != value) return false;
  }
  return true;
}

// The cases show that bins are rate/512 wide (93.75 Hz at 48 kHz) and that a band's centre is the
// midpoint of its bins counted from their lower edges. Band 43 spans bins 109 to 120, so its
// centre is 115 * 93.75 = 10781.25. Sample-rate code 6 gives 0 Hz for every band.
TEST(PerceptualModel, BandCentres) {
  const struct {
    SampleRate rate;
    int band;
    double hz;
  } cases[] = {
      {SampleRate::k48000, 0, 46.875},   {SampleRate::k44100, 0, 43.06640625}, {SampleRate::k32000, 0, 31.25},
      {SampleRate::k24000, 0, 23.4375},  {SampleRate::k22050, 0, 21.533203125}, {SampleRate::k16000, 0, 15.625},
      {SampleRate::k48000, 10, 984.375}, {SampleRate::k48000, 43, 10781.25},  {SampleRate::k48000, 45, 13593.75},
      {static_cast<SampleRate>(6), 0, 0.0}, {static_cast<SampleRate>(6), 49, 0.0},
  };
  // Each case builds a model with one channel, since only the band centres are read.
  for (const auto& c : cases) {
    const PerceptualModel m(c.rate, 1, kEncoderConfig);
    ASSERT_EQ(m.band_centre_hz().size(), 50u);
    EXPECT_DOUBLE_EQ(m.band_centre_hz()[static_cast<std::size_t>(c.band)], c.hz)
        << static_cast<int>(c.rate) << " band " << c.band;
  }
}

// A silent block's threshold is the threshold in quiet: capped, scaled to
// the configured full-scale level, times the band's bins.
TEST(PerceptualModel, ThresholdInQuiet) {
  const std::vector<double> silence(256, 0.0);
  const struct {
    SampleRate rate;
    PerceptualConfig config;
    int band;
    double threshold;
  } cases[] = {
      {SampleRate::k48000, kEncoderConfig, 0, 1.0172944432801261e-06},
      {SampleRate::k48000, kEncoderConfig, 10, 1.3823152168023683e-10},
      {SampleRate::k48000, kEncoderConfig, 49, 24 * 6.279716078773949e-05},
      {SampleRate::k48000, {96.0, true, 200.0}, 49, 24 * 6279716078.773955},
      {SampleRate::k48000, {106.0, true, 60.0}, 10, 1.3823152168023683e-11},
      {SampleRate::k22050, kEncoderConfig, 0, 6.279716078773949e-05},
      {SampleRate::k22050, {96.0, true, 100.0}, 0, 0.004388342327318944},
      {SampleRate::k48000, kNoQuiet, 10, 0.0},
  };
  // The silence has no energy, so the threshold is only the threshold in quiet.
  for (const auto& c : cases) {
    // In the 22050 Hz case at band 0 and the 48 kHz case at band 49 the capped per-bin value is
    // the same, 6.2797e-05, so the cap is reached in both.
    PerceptualModel m(c.rate, 1, c.config);
    const BlockAnalysis a = analysed(m, 0, silence);
    const double got = a.threshold[static_cast<std::size_t>(c.band)];
    if (c.threshold == 0.0) {
      EXPECT_EQ(got, 0.0) << static_cast<int>(c.rate) << " band " << c.band;
    } else {
      // The thresholds span twenty orders of magnitude, so they are compared as ratios.
      EXPECT_NEAR(got / c.threshold, 1.0, 1e-12) << static_cast<int>(c.rate) << " band " << c.band;
    }
    EXPECT_EQ(a.energy[static_cast<std::size_t>(c.band)], 0.0);
    EXPECT_EQ(a.perceptual_entropy, 0.0);
  }
}

TEST(PerceptualModel, EnergyAndLinearThreshold) {
  // Two channels keep the analysis of the louder block out of channel 0's history.
  PerceptualModel m(SampleRate::k48000, 2, kNoQuiet);
  const auto x = test_block();
  const BlockAnalysis a = analysed(m, 0, x);
  const BlockAnalysis b = analysed(m, 1, test_block(10.0));
  // Bands 0, 10 and 49 hold bins 0, 10 and 229..252.
  EXPECT_DOUBLE_EQ(a.energy[0], x[0] * x[0]);
  EXPECT_DOUBLE_EQ(a.energy[10], x[10] * x[10]);
  double e49 = 0.0;
  for (std::size_t k = 229; k < 253; ++k) e49 += x[k] * x[k];
  EXPECT_DOUBLE_EQ(a.energy[49], e49);
  // test_block(10.0) has 100 times the energy in every band.
  for (std::size_t band = 0; band < 50; ++band) {
    ASSERT_GT(a.threshold[band], 0.0) << band;
    // Without the threshold in quiet the threshold is linear in the energy.
    EXPECT_NEAR(b.threshold[band] / a.threshold[band], 100.0, 1e-9) << band;
  }
  EXPECT_GT(a.perceptual_entropy, 0.0);
}

// Masking spreads about 10 dB per Bark upward and 25 dB per Bark downward;
// far enough below the masker nothing is masked.
TEST(PerceptualModel, SpreadingReach) {
  // kNoQuiet leaves only the spreading from the masker, so bands it does not reach stay at exactly
  // 0.
  PerceptualModel m(SampleRate::k48000, 1, kNoQuiet);
  std::vector<double> x(256, 0.0);
  x[140] = 0.5;  // band 45
  const BlockAnalysis a = analysed(m, 0, x);
  EXPECT_GT(a.threshold[45], 0.0);
  EXPECT_GT(a.threshold[44], 0.0);
  EXPECT_GT(a.threshold[49], 0.0);
  for (std::size_t band = 0; band < 20; ++band) EXPECT_EQ(a.threshold[band], 0.0) << band;
  // The masker's own band is masked below the masker's energy.
  EXPECT_LT(a.threshold[45], a.energy[45]);
}

// Values worked out separately from the model's formulas: a single-bin
// masker (noise-like, then tonal on its third block) and a broadband block
// with the threshold in quiet.
TEST(PerceptualModel, ThresholdsOfKnownBlocks) {
  std::vector<double> masker(256, 0.0);
  masker[140] = 0.5;  // band 45
  const struct {
    const char* name;
    SampleRate rate;
    PerceptualConfig config;
    std::vector<double> block;
    int analyses, band;
    double threshold;
  } cases[] = {
      {"masker, band 40", SampleRate::k48000, kNoQuiet, masker, 1, 40, 1.571301687554466e-06},
      {"masker, band 44", SampleRate::k48000, kNoQuiet, masker, 1, 44, 0.01110286112572454},
      {"masker, band 45", SampleRate::k48000, kNoQuiet, masker, 1, 45, 0.023675110330716048},
      {"masker, band 46", SampleRate::k48000, kNoQuiet, masker, 1, 46, 0.013411471087834193},
      {"masker, band 49", SampleRate::k48000, kNoQuiet, masker, 1, 49, 0.003075521325068923},
      {"tonal masker, band 45", SampleRate::k48000, kNoQuiet, masker, 3, 45, 1.292230440177877e-05},
      {"broadband, band 0", SampleRate::k44100, kEncoderConfig, test_block(), 1, 0, 0.0021938076250254384},
      {"broadband, band 20", SampleRate::k44100, kEncoderConfig, test_block(), 1, 20, 0.01146402662385709},
      {"broadband, band 35", SampleRate::k44100, kEncoderConfig, test_block(), 1, 35, 0.06283411278594421},
      {"broadband, band 49", SampleRate::k44100, kEncoderConfig, test_block(), 1, 49, 0.17826881637137626},
  };
  for (const auto& c : cases) {
    PerceptualModel m(c.rate, 1, c.config);
    BlockAnalysis a;
    // Each pass reassigns a, so only the last analysis is checked. Three passes over the same
    // masker make it tonal, which lowers band 45's threshold by more than three orders of
    // magnitude.
    for (int i = 0; i < c.analyses; ++i) a = analysed(m, 0, c.block);
    EXPECT_NEAR(a.threshold[static_cast<std::size_t>(c.band)] / c.threshold, 1.0, 1e-12) << c.name;
  }
  PerceptualModel m(SampleRate::k44100, 1, kEncoderConfig);
  // This value belongs to one fresh analysis of test_block() at 44.1 kHz with the threshold in
  // quiet on.
  EXPECT_NEAR(analysed(m, 0, test_block()).perceptual_entropy, 619.5670104624896, 1e-9);
}

// Tonality measures how well 2 x previous - the block before predicts each
// bin's magnitude: blocks of one shape at scales s1, s2, s3.
TEST(PerceptualModel, TonalityOfScaledBlocks) {
  // The prediction for each bin's magnitude is 2 * previous - earlier. Chaos is |actual -
  // predicted| / (actual + |predicted|), and tonality is -0.299 - 0.43 * ln(chaos), clamped to [0,
  // 1]. For scales 1, 2, 4 the prediction is 3 against 4, so chaos is 1/7 and tonality is 0.538.
  // Chaos 1 gives -0.299, which clamps to 0.
  const struct {
    double s1, s2, s3, tonality;
  } cases[] = {
      {1, 1, 1, 1.0},                               // exact prediction
      {1, 2, 3, 1.0},                               // linear growth is predicted too
      {1, 1, 2, -0.299 + 0.43 * std::log(3.0)},     // |2r - r| / (r + 2r) = 1/3
      {1, 2, 4, -0.299 + 0.43 * std::log(7.0)},     // |4r - 3r| / (3r + 4r) = 1/7
      {1, 0.5, 2, 0.0},                             // prediction 0: chaos 1
      {1, 1, 0, 0.0},                               // an empty band counts as noise
  };
  for (const auto& c : cases) {
    // A fresh model per case keeps each case's history to its own three blocks.
    PerceptualModel m(SampleRate::k48000, 1, kEncoderConfig);
    analysed(m, 0, test_block(c.s1));
    analysed(m, 0, test_block(c.s2));
    const BlockAnalysis a = analysed(m, 0, test_block(c.s3));
    for (std::size_t b = 0; b < 50; ++b) {
      EXPECT_NEAR(a.tonality[b], c.tonality, 1e-9) << c.s1 << "," << c.s2 << "," << c.s3 << " band " << b;
    }
  }
}

TEST(PerceptualModel, PerceptualEntropyGrowsWithLevel) {
  PerceptualModel m(SampleRate::k48000, 3, kEncoderConfig);
  const double quiet = analysed(m, 0, test_block(1e-4)).perceptual_entropy;
  const double mid = analysed(m, 1, test_block(1e-2)).perceptual_entropy;
  const double loud = analysed(m, 2, test_block(1.0)).perceptual_entropy;
  EXPECT_LT(quiet, mid);
  EXPECT_LT(mid, loud);
}

// The two first analyses of a channel see no history (noise-like); from the
// third, blocks that repeat exactly are predicted exactly (tonal).
TEST(PerceptualModel, TonalityFollowsHistory) {
  PerceptualModel m(SampleRate::k48000, 2, kEncoderConfig);
  const auto x = test_block();
  // The first two analyses of a channel have no full history, so their tonality is 0.
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 0.0));  // channels keep their own history
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 1.0));
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 1.0));

  // reset(0) clears only channel 0, so channel 1 goes on counting from its first block.
  m.reset(0);
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 0.0));  // channel 1: its second block
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 1.0));  // its third: reset(0) left it alone
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 1.0));

  // reset() with no argument clears every channel.
  m.reset();
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 0.0));
}

TEST(PerceptualModel, EmptyBlockIsZeroAndAdvancesHistory) {
  PerceptualModel m(SampleRate::k48000, 1, kEncoderConfig);
  const auto x = test_block();
  analysed(m, 0, x);
  analysed(m, 0, x);
  // A count of 0 gives an all-zero analysis, but it still pushes an empty block into the history.
  const BlockAnalysis empty = analysed(m, 0, x, 0);
  for (std::size_t b = 0; b < 50; ++b) {
    EXPECT_EQ(empty.threshold[b], 0.0);
    EXPECT_EQ(empty.energy[b], 0.0);
    EXPECT_EQ(empty.tonality[b], 0.0);
  }
  EXPECT_EQ(empty.perceptual_entropy, 0.0);
  // The history now holds zeros after x: the prediction is -x, not x.
  EXPECT_TRUE(all_tonality(analysed(m, 0, x), 0.0));
}

// Coefficients at and past `count` are neither read nor counted, and the
// count never reaches past the span.
TEST(PerceptualModel, CountLimitsTheBlock) {
  // Three blocks run through each model so that the values at and past count would also reach
  // tonality if they entered the history. The last block changes them from 7 to -3.
  const auto x = test_block();
  PerceptualModel mx(SampleRate::k48000, 1, kEncoderConfig);
  PerceptualModel my(SampleRate::k48000, 1, kEncoderConfig);
  for (const double beyond : {7.0, 7.0, -3.0}) {
    auto y = x;
    for (std::size_t k = 100; k < y.size(); ++k) y[k] = beyond;
    const BlockAnalysis a = analysed(mx, 0, x, 100);
    const BlockAnalysis b = analysed(my, 0, y, 100);
    EXPECT_EQ(a.threshold, b.threshold);
    EXPECT_EQ(a.tonality, b.tonality);
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.perceptual_entropy, b.perceptual_entropy);
    // With count 100, band 49 (bins 229 to 252) gets no energy.
    EXPECT_EQ(a.energy[49], 0.0);
  }

  PerceptualModel m(SampleRate::k48000, 1, kEncoderConfig);
  PerceptualModel ref(SampleRate::k48000, 1, kEncoderConfig);
  const std::vector<double> short_block(x.begin(), x.begin() + 60);
  const std::vector<double> long_block(400, 0.25);
  const std::vector<double> first_256(256, 0.25);
  BlockAnalysis a, b;
  // A count of 256 over a 60-value span reads 60 values, and a count of 400 reads 256. In both
  // cases m and ref must give the same thresholds.
  m.analyse(0, short_block, 256, a);
  ref.analyse(0, short_block, 60, b);
  EXPECT_EQ(a.threshold, b.threshold);
  m.analyse(0, long_block, 400, a);
  ref.analyse(0, first_256, 256, b);
  EXPECT_EQ(a.threshold, b.threshold);
  // A negative count reads nothing and leaves every energy at zero.
  m.analyse(0, x, -5, a);
  EXPECT_EQ(a.energy, BlockAnalysis{}.energy);
}

// Channel indices come from callers: one out of range is analysed without
// history and touches no channel's history.
TEST(PerceptualModel, ChannelOutOfRange) {
  PerceptualModel m(SampleRate::k48000, 2, kEncoderConfig);
  const auto x = test_block();
  analysed(m, 1, x);
  // Channels -1, 2 and 1000 are outside the two-channel model. Three analyses each still give
  // tonality 0, so none of them keeps a history, and reset on them changes nothing.
  for (const int bad : {-1, 2, 1000}) {
    for (int i = 0; i < 3; ++i) {
      const BlockAnalysis a = analysed(m, bad, x);
      EXPECT_TRUE(all_tonality(a, 0.0)) << bad;
      EXPECT_GT(a.energy[10], 0.0) << bad;
    }
    m.reset(bad);
  }
  // Channel 1 has analysed one block, so this is its second and its tonality is still 0.
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 0.0));  // still its second block
  EXPECT_TRUE(all_tonality(analysed(m, 1, x), 1.0));

  // A model with no channels still analyses, without history. A channel count of -1 throws
  // std::length_error at construction.
  PerceptualModel none(SampleRate::k48000, 0, kEncoderConfig);
  EXPECT_TRUE(all_tonality(analysed(none, 0, x), 0.0));
  EXPECT_THROW(PerceptualModel(SampleRate::k48000, -1, kEncoderConfig), std::length_error);
}

TEST(PerceptualModel, MoveCarriesTheHistory) {
  const auto x = test_block();
  PerceptualModel a(SampleRate::k48000, 1, kEncoderConfig);
  analysed(a, 0, x);
  analysed(a, 0, x);
  PerceptualModel b(std::move(a));
  // A moved-from model has no band centres. Its analyse zeroes the result (energy[3] goes from 5
  // to 0), and reset and reset(0) can still be called on it.
  EXPECT_TRUE(a.band_centre_hz().empty());
  EXPECT_TRUE(all_tonality(analysed(b, 0, x), 1.0));

  BlockAnalysis from_empty;
  from_empty.energy[3] = 5.0;
  a.analyse(0, x, 256, from_empty);
  EXPECT_EQ(from_empty.energy[3], 0.0);
  a.reset();
  a.reset(0);

  PerceptualModel c(SampleRate::k32000, 4, kNoQuiet);
  // Move assignment replaces c's rate and channel count along with the history: band 0 now reads
  // 46.875 Hz, the 48 kHz value.
  c = std::move(b);
  EXPECT_TRUE(b.band_centre_hz().empty());
  EXPECT_DOUBLE_EQ(c.band_centre_hz()[0], 46.875);
  EXPECT_TRUE(all_tonality(analysed(c, 0, x), 1.0));
  a = std::move(c);  // assigning into a moved-from model
  EXPECT_TRUE(all_tonality(analysed(a, 0, x), 1.0));
}

// A copy analyses on from the history it was copied with, apart from the
// original: both read the next block alike, and what one analyses later
// leaves the other as it was.
TEST(PerceptualModel, CopyCarriesTheHistory) {
  const auto x = test_block();
  // louder differs from x only in scale, so each copy's history depends on which blocks it saw.
  const auto louder = test_block(4.0);
  PerceptualModel a(SampleRate::k48000, 2, kEncoderConfig);
  analysed(a, 0, x);
  analysed(a, 0, louder);
  PerceptualModel b(a);
  PerceptualModel c(SampleRate::k48000, 2, kEncoderConfig);
  c = a;
  // a, b and c all hold x then louder, so analysing x must give the same results on each.
  const BlockAnalysis from_a = analysed(a, 0, x);
  for (PerceptualModel* m : {&b, &c}) {
    const BlockAnalysis from_copy = analysed(*m, 0, x);
    EXPECT_EQ(from_copy.threshold, from_a.threshold);
    EXPECT_EQ(from_copy.tonality, from_a.tonality);
  }
  // a has analysed one block more than when c was assigned from it.
  c = a;
  analysed(a, 0, louder);
  analysed(a, 0, louder);
  EXPECT_EQ(analysed(c, 0, x).tonality, analysed(b, 0, x).tonality);

  // Copies of and into moved-from models.
  PerceptualModel moved(std::move(b));
  // Copying from, or assigning from, a moved-from model gives an empty model. Assigning from a
  // full model fills c again.
  PerceptualModel empty(b);
  EXPECT_TRUE(empty.band_centre_hz().empty());
  c = b;
  EXPECT_TRUE(c.band_centre_hz().empty());
  c = moved;
  EXPECT_DOUBLE_EQ(c.band_centre_hz()[0], moved.band_centre_hz()[0]);
}

}  // namespace
}  // namespace ac3::quality
