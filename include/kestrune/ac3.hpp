// Public interface of namespace ac3: shared types and tables, bit I/O,
// framing, and the coding tools and codecs built on them.
#pragma once

#include "kestrune/ac3/types.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/framing.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/transient.hpp"
#include "kestrune/ac3/simd.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/ac3/output.hpp"
#include "kestrune/ac3/decoder_records.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
