// Public interface of namespace ac3::io: stream inspection without decoding
// (frame headers, stream scanning, access-unit timing) and WAV files
// (reading RIFF, RF64 and BW64; writing RIFF) with their channel orders.
#pragma once

#include "kestrune/io/frame_header.hpp"
#include "kestrune/io/scan.hpp"
#include "kestrune/io/timing.hpp"
#include "kestrune/io/wav.hpp"
#include "kestrune/io/channel_order.hpp"
