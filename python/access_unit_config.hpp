// The object behind eac3.AccessUnitConfig: an access unit's substream
// configurations, with the dependents held in storage that every view read
// from `dependents` shares, so that a view taken before the list is
// reassigned keeps the records it shows alive instead of pointing into
// freed memory.
#pragma once

#include <memory>
#include <vector>

#include "kestrune/eac3/encoder_access_unit.hpp"

namespace kestrune::python {

struct AccessUnitConfigObject {
  ac3::eac3::FrameConfig independent{};
  std::shared_ptr<std::vector<ac3::eac3::FrameConfig>> dependents =
      std::make_shared<std::vector<ac3::eac3::FrameConfig>>();
  // Further programmes: no key or property reaches them; a record that came
  // from the library carries them unchanged.
  std::vector<ac3::eac3::ProgrammeConfig> associated;

  AccessUnitConfigObject() = default;
  explicit AccessUnitConfigObject(const ac3::eac3::AccessUnitConfig& record);

  // The library's record, assembled from the parts.
  ac3::eac3::AccessUnitConfig record() const;
};

}  // namespace kestrune::python
