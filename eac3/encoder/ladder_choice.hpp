// Which coding of a frame the E-AC-3 encoder keeps, from the codings the
// step-down ladder offers in order: the frame as decided (rung 0), then
// each rung that changes it.
//
// The reference coding is what the encoder coded before holes were
// counted: the frame as decided when it fits; when it does not, the first
// rung that fits with at least the least SNR offset, else the last rung.
// A reference without a hole is kept, so that such frames code exactly as
// they did. Otherwise the first coding that fits without a hole is kept,
// and when none does, the one with the fewest holes (the reference among
// them), the earliest of equals: never a frame with more holes than the
// reference.
#pragma once

#include <optional>

namespace ac3::eac3::detail {

class LadderChoice {
 public:
  // The frame as decided: whether it fits, and its holes when it does.
  // True when the choice is made (it fits without a hole).
  bool offer_decided(bool fits, int holes) noexcept {
    if (!fits) return false;
    reference_ = {0, holes};
    take(0, holes);
    if (holes == 0) chosen_ = 0;
    return chosen_.has_value();
  }

  // A rung: whether it fits, whether it reached the least offset, and its
  // holes when it fits. True when the choice is made.
  bool offer_rung(int rung, bool fits, bool reaches_least, int holes) noexcept {
    if (!fits) return false;
    take(rung, holes);
    if (reference_.rung < 0 && reaches_least) {
      reference_ = {rung, holes};
      if (holes == 0) chosen_ = rung;
    }
    if (!chosen_ && reference_.rung >= 0 && clean_ >= 0) chosen_ = clean_;
    return chosen_.has_value();
  }

  // The ladder has no rung left, the last coded being `last` (which fits
  // or not): the rung kept, or nothing when no reference fits.
  std::optional<int> finish(int last, bool last_fits) noexcept {
    if (chosen_) return chosen_;
    if (reference_.rung < 0) {
      if (!last_fits) return std::nullopt;
      reference_ = {last, last_holes_};  // the last coding offered
      if (reference_.holes == 0) return chosen_ = last;
    }
    return chosen_ = clean_ >= 0 ? clean_ : fewest_.rung;
  }

  [[nodiscard]] std::optional<int> chosen() const noexcept { return chosen_; }

 private:
  struct Candidate {
    int rung = -1;
    int holes = 0;
  };

  void take(int rung, int holes) noexcept {
    last_holes_ = holes;
    if (fewest_.rung < 0 || holes < fewest_.holes) fewest_ = {rung, holes};
    if (holes == 0 && clean_ < 0) clean_ = rung;
  }

  Candidate reference_;
  Candidate fewest_;
  int clean_ = -1;  // the first coding that fits without a hole
  int last_holes_ = 0;
  std::optional<int> chosen_;
};

}  // namespace ac3::eac3::detail
