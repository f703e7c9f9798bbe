// The generated coefficient codebooks of the joint object coding payload.
#pragma once

#include "kestrune/oba/joc_codebooks.hpp"

namespace ac3::oba::joc::detail {

extern const CodeWord kDenseCoarse[96];
extern const CodeWord kDenseFine[192];
extern const CodeWord kSparseCoarse[96];
extern const CodeWord kSparseFine[192];

}  // namespace ac3::oba::joc::detail
