// Export of bit-allocation traces as CSV rows or JSON Lines: one row per
// value, columns frame, substream, block, stream, kind, index, value. The
// index of an exponent or bap is its position in the record: the bin itself
// in an AC-3 stream, the bin less start_bin in an E-AC-3 stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kestrune/verify/trace.hpp"

namespace ac3::verify {

// "frame,substream,block,stream,kind,index,value\n"
std::string_view trace_csv_header() noexcept;

// Append the trace's rows to `out`; text already there stays.
void append_trace_csv(const FrameTrace& trace, std::size_t frame, std::string& out);
void append_trace_csv(const Eac3AccessUnitTrace& trace, std::size_t frame, std::string& out);
void append_trace_json_lines(const FrameTrace& trace, std::size_t frame, std::string& out);
void append_trace_json_lines(const Eac3AccessUnitTrace& trace, std::size_t frame, std::string& out);

}  // namespace ac3::verify
