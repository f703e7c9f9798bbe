// The domain in which joint object coding reconstructs objects. Kept apart
// from the object-audio interface so that the decoder configuration can name
// it without depending on the object code.
#pragma once

#include <cstdint>

namespace ac3::oba::joc {

// Any value other than kQmf selects the MDCT domain.
enum class Domain : std::uint8_t {
  kMdct = 0,  // objects formed from the bed's MDCT coefficients
  kQmf = 1,   // objects formed in the 64-band complex QMF domain
};

}  // namespace ac3::oba::joc
