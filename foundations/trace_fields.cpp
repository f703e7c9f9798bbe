/*
 * Maps each Eac3Field value to a short text for the traced quantity, mostly its bitstream field
 * name. describe() uses the field's underlying value as an index into a fixed table of 49 texts,
 * so the table's order has to follow the enum's order entry for entry. Any value past the table's
 * end gets a fallback text instead of an out-of-range read.
 */
#include <array>

#include "kestrune/verify/trace.hpp"

namespace ac3::verify {
namespace {

// Indexed by the Eac3Field value.
constexpr std::array<std::string_view, 49> kFieldTexts = {
    "substreams in the access unit",
    "strmtyp",
    "substreamid",
    "blocks per syncframe",
    "transproce",
    "chintransproc",
    "transprocloc",
    "transproclen",
    "block reached",
    "bit offset at block start",
    "bit allocation computed",
    "coded stream count",
    "full-bandwidth channel count",
    "deltbaie",
    "cplinu",
    "ecplinu",
    "cplstrtmant",
    "cplendmant",
    "spxinu",
    "spx start bin",
    "spx end bin",
    "spx copy-source start bin",
    "stream start bin",
    "endmant",
    "exponent count",
    "exponent",
    "bap count",
    "bap",
    "deltnseg",
    "deltoffst",
    "deltlen",
    "deltba",
    "ahtinu",
    "chgaqmod",
    "AHT gain count",
    "AHT gain",
    "blksw",
    "chincpl",
    "coupling coordinate count",
    "cplco",
    "ecplamp",
    "ecplangle",
    "ecplchaos",
    "ecpltrans",
    "enhanced coupling coordinate count",
    "chinspx",
    "spx coordinate count",
    "spxco",
    "spxblnd",
};

}  // namespace

std::string_view describe(Eac3Field field) noexcept {
  // Worked example: value 1 gives "strmtyp", value 48 gives "spxblnd", and 49 or above gives
  // "unknown field".
  const auto index = static_cast<std::size_t>(field);
  return index < kFieldTexts.size() ? kFieldTexts[index] : "unknown field";
}

}  // namespace ac3::verify
