// Which coding of a frame an encoder keeps, from the codings its step-down
// ladder offers in order: the frame as decided (rung 0), then each rung
// that changes it. Both encoders use this one rule.
//
// The reference coding is what the encoder codes before holes are
// counted: the frame as decided when it fits; when it does not, the first
// rung that fits with at least the least SNR offset, else the last rung. A
// reference without a hole is kept, so that such frames code exactly as
// they would without the ladder. No coding with as many holes as the
// reference or more is ever kept instead of it.
//
// A reference with a hole is judged by ear when its holes spare some
// channel: the rungs change the exponents, coupling or bandwidth of every
// channel, so fewer holes alone do not make a rung better for the channels
// that had none. Such a reference is the baseline: a coding with fewer
// holes is kept only where the perceptual score of the whole frame (lower
// is better; the reference's holes dithered or left as the encoder would
// code them) rates it better. Among those, the first coding without a hole
// is kept; when none is without, the best-scoring (the earliest of
// equals); when no coding beats the reference, the reference.
//
// A reference whose holes spare no channel (judged_by_ear says which:
// every channel has one, or one that nothing else can fill) has nothing to
// lose to a rung: the first coding without a hole is kept, else the one
// with the fewest holes, the earliest of equals (the reference among them).
//
// A rung before the reference (one that fits, below the least offset) is
// a candidate like the others: it fits, and where it has fewer holes (and
// scores better, when the reference is judged) it is the better coding.
// The least offset only picks a baseline without counting holes.
//
// The ladder may stop once the choice is made: at a reference without a
// hole, or at the first coding without a hole once the reference is known
// (the rungs after it only take more away). Scores and judgements are
// asked for lazily: of a reference with a hole, and of codings that might
// be kept.
//
// Whether a rung fits, and whether it reaches the least offset, do not
// hang on its holes, so an encoder can find the reference rung of a frame
// that does not fit as decided cheaply, and code it first. A reference
// without a hole is then kept at once, whatever the rungs before it hold.
// Where it has one, the encoder walks the ladder again with the reference
// foreseen: the rungs before it are then scored only where the reference
// is judged and they have fewer holes, the walk stops at the first rung
// before it that the choice would keep whatever follows, and the reference
// is coded again only when it is kept. The rung kept is the one the walk
// without foresight keeps.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace ac3::encoding {

// Whether the holes of a coding are judged by ear: where some
// full-bandwidth channel with audible input has none, so that a rung would
// change what a listener hears of a channel without a hole, and every hole
// decodes as dither. A hole left silent, in the LFE (which has no dither)
// or in a block the encoder leaves without dither (where the dither would
// be far louder than the input, or under the hybrid transform), is silence
// in a loud block, which a score weighted by the width of its bands would
// count for little: such a hole is filled wherever a rung can.
//
// Of channels 0..channels-1 and blocks 0..blocks-1: `lfe(ch)` whether a
// channel is the LFE, `holes(ch, b)` its holes in a block, `dithered(ch, b)`
// whether a full-bandwidth channel's block with a hole decodes its
// zero-pointer bins as dither (the flags the encoder would send the coding
// with), `audible(ch)` whether a full-bandwidth channel without a hole has
// audible input. Each is asked only where the answer still matters.
template <class Lfe, class Holes, class Dithered, class Audible>
[[nodiscard]] bool judged_by_ear(int channels, int blocks, Lfe&& lfe, Holes&& holes, Dithered&& dithered,
                                 Audible&& audible) {
  bool spared = false;
  for (int ch = 0; ch < channels; ++ch) {
    const bool is_lfe = lfe(ch);
    int count = 0;
    for (int b = 0; b < blocks; ++b) {
      const int n = holes(ch, b);
      if (n > 0 && (is_lfe || !dithered(ch, b))) return false;
      count += n;
    }
    spared = spared || (!is_lfe && count == 0 && audible(ch));
  }
  return spared;
}

// A frame's reference rung with a hole, found ahead of the ladder: its
// holes, whether they are judged by ear, and its score where they are.
struct ForeseenReference {
  int rung = 0;
  int holes = 0;
  bool judged = false;
  double score = 0.0;
  bool last = false;  // the ladder's last rung (no rung reached the least offset)
};

class LadderChoice {
 public:
  // The frame as decided: whether it fits, its holes when it does, whether
  // a hole in it is judged by ear and its score, both on demand. True when
  // the choice is made.
  template <class Judged, class Score>
  bool offer_decided(bool fits, int holes, Judged&& judged, Score&& score) {
    if (!fits) return false;
    make_reference(0, holes, judged, score);
    return chosen_.has_value();
  }

  // The ladder walked again with its reference (after the decided frame,
  // which does not fit) known: offer the rungs before it as before, then
  // the reference with offer_foreseen().
  void foresee(const ForeseenReference& reference) noexcept { foreseen_ = reference; }

  // A rung: whether it fits, whether it reached the least offset, its holes
  // when it fits, whether a hole in it would be judged by ear were it the
  // reference and its score, both on demand. True when the choice is made.
  template <class Judged, class Score>
  bool offer_rung(int rung, bool fits, bool reaches_least, int holes, Judged&& judged, Score&& score) {
    if (!fits) return false;
    last_ = {rung, holes, 0.0};
    if (!reference_ && reaches_least) {
      make_reference(rung, holes, judged, score);
      return chosen_.has_value();
    }
    if (reference_ && holes >= reference_->holes) return false;
    if (!reference_ && foreseen_) return offer_before_foreseen(rung, holes, score);
    // Before the reference it is not known whether it will be judged.
    const bool scored = !reference_ || judged_;
    candidate(rung, holes, scored ? score() : 0.0);
    if (reference_ && holes == 0) choose();
    return chosen_.has_value();
  }

  // The ladder has no rung left, the last offered being `last` (which fits
  // or not): the rung kept, or nothing when no coding fits. A ladder without
  // a reference takes the last rung as its reference when it fits (it is
  // still in the encoder's state, so its judgement and score can be asked).
  template <class Judged, class Score>
  std::optional<int> finish(int last, bool last_fits, Judged&& judged, Score&& score) {
    if (chosen_) return chosen_;
    if (!reference_) {
      if (!last_fits) return std::nullopt;
      if (count_ > 0 && candidates_[count_ - 1].rung == last) --count_;
      make_reference(last, last_.holes, judged, score);
      if (chosen_) return chosen_;
    }
    choose();
    return chosen_;
  }

  // The walk has reached the foreseen reference, every rung before it
  // offered: the reference is offered as the foreseen values give it,
  // without being coded again. True when the choice is made (chosen() then
  // gives it): at once where it is the ladder's last rung, else where a
  // rung before it without a hole ends it, as it would have on the ladder
  // without foresight.
  bool offer_foreseen() {
    if (chosen_) return true;
    const ForeseenReference& ref = *foreseen_;
    reference_ = Coding{ref.rung, ref.holes, ref.score};
    judged_ = ref.judged;
    bool none_without = true;
    for (std::size_t i = 0; i < count_ && none_without; ++i) none_without = candidates_[i].holes != 0;
    if (ref.last || !none_without) choose();
    return chosen_.has_value();
  }

  [[nodiscard]] std::optional<int> chosen() const noexcept { return chosen_; }

 private:
  struct Coding {
    int rung = -1;
    int holes = 0;
    double score = 0.0;
  };

  // The most codings a ladder offers; more are not kept as candidates.
  static constexpr std::size_t kMostCandidates = 64;

  // A rung before the foreseen reference (which offer_foreseen() offers).
  // One that choose() would pass over is not kept; the first without a hole
  // that it would keep ends the choice, as it would have at the reference.
  template <class Score>
  bool offer_before_foreseen(int rung, int holes, Score& score) {
    const ForeseenReference& ref = *foreseen_;
    if (holes > ref.holes || (ref.judged && holes == ref.holes)) return false;
    const double s = ref.judged ? score() : 0.0;
    candidate(rung, holes, s);
    if (holes == 0 && (!ref.judged || s < ref.score)) chosen_ = rung;
    return chosen_.has_value();
  }

  template <class Judged, class Score>
  void make_reference(int rung, int holes, Judged& judged, Score& score) {
    reference_ = Coding{rung, holes, 0.0};
    if (holes == 0) {
      chosen_ = rung;
      return;
    }
    judged_ = judged();
    if (judged_) reference_->score = score();
    // A candidate without a hole offered before the reference ends the
    // choice.
    for (std::size_t i = 0; i < count_; ++i) {
      if (candidates_[i].holes == 0) {
        choose();
        return;
      }
    }
  }

  void candidate(int rung, int holes, double score) noexcept {
    if (count_ < kMostCandidates) candidates_[count_++] = Coding{rung, holes, score};
  }

  // Judged: among the candidates with fewer holes than the reference that
  // score better, the first without a hole, else the best-scoring (the
  // earliest of equals); else the reference. Not judged: the first
  // candidate without a hole, else the fewest holes, the reference among
  // them, the earliest of equals (a rung before the reference wins a tie).
  void choose() noexcept {
    const Coding& ref = *reference_;
    const Coding* best = judged_ ? nullptr : &ref;
    for (std::size_t i = 0; i < count_; ++i) {
      const Coding& c = candidates_[i];
      if (c.holes > ref.holes || (judged_ && (c.holes == ref.holes || !(c.score < ref.score)))) continue;
      if (c.holes == 0) {
        chosen_ = c.rung;
        return;
      }
      const bool better = best == nullptr ||
                          (judged_ ? c.score < best->score
                                   : c.holes < best->holes || (c.holes == best->holes && c.rung < best->rung));
      if (better) best = &c;
    }
    chosen_ = best != nullptr ? best->rung : ref.rung;
  }

  std::optional<Coding> reference_;
  bool judged_ = false;
  std::array<Coding, kMostCandidates> candidates_{};
  std::size_t count_ = 0;
  Coding last_;
  std::optional<ForeseenReference> foreseen_;
  std::optional<int> chosen_;
};

}  // namespace ac3::encoding
