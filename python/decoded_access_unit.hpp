// The object behind the Python DecodedAccessUnit: the library's record and
// whether the programme carries an LFE channel, which the record does not
// say and the labels of a unit without a layout (1+1) need.
#pragma once

#include "kestrune/ac3/eac3_decoder.hpp"

namespace kestrune::python {

struct DecodedAccessUnitObject {
  ac3::DecodedAccessUnit record;
  bool lfe = false;
};

}  // namespace kestrune::python
