// eac3.access_unit_config_for_layout: a complete access-unit configuration
// for a named speaker layout, the dependents' chanmaps and coding modes taken
// from the layout's channel plan.
#include <cstdint>
#include <optional>

#include "access_unit_config.hpp"
#include "enum_check.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/plan/layouts.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// Takes the independent substream's acmod and lfe from the layout's channel plan, then appends one
// dependent per chanmap in the plan, in the plan's order.
AccessUnitConfigObject config_for_layout(ac3::plan::LayoutId layout, std::uint32_t bitrate_kbps,
                                         std::optional<std::uint32_t> dependent_bitrate_kbps,
                                         ac3::SampleRate sample_rate) {
  const ac3::eac3::chanmap::ChannelPlan plan = ac3::plan::channel_plan_for(require_member(layout));
  AccessUnitConfigObject config;
  config.independent.sample_rate = require_member(sample_rate);
  config.independent.bitrate_kbps = bitrate_kbps;
  config.independent.acmod = plan.acmod;
  config.independent.lfe = plan.lfe;
  // A 1+1 substream codes a dialnorm per programme; without the second one
  // the configuration could never be encoded.
  if (plan.acmod == ac3::Acmod::kDualMono) config.independent.dialnorm2 = config.independent.dialnorm;
  // With no dependent rate given, each dependent gets half the independent rate, rounded down by
  // the shift: 384 gives 192 and 385 gives 192.
  const std::uint32_t dependent_rate = dependent_bitrate_kbps.value_or(bitrate_kbps >> 1);
  for (const std::uint16_t chanmap : plan.dependents) {
    const auto coding = ac3::eac3::chanmap::acmod_for_chanmap(chanmap);
    // A failure here discards the whole local config, including any dependents already pushed, so
    // Python never sees a partial configuration.
    if (!coding) throw py::value_error("no acmod/lfe combination codes this layout's dependent channels");
    ac3::eac3::FrameConfig dependent;
    // This is the same value that already passed require_member for the independent substream, so
    // it is not checked again.
    dependent.sample_rate = sample_rate;
    dependent.bitrate_kbps = dependent_rate;
    dependent.acmod = coding->first;
    dependent.lfe = coding->second;
    dependent.chanmap = chanmap;
    config.dependents->push_back(dependent);
  }
  return config;
}

}  // namespace

void add_layout_config_function(py::module_& eac3) {
  // Python's None for dependent_bitrate_kbps arrives as an empty optional, which selects the
  // half-rate default.
  eac3.def("access_unit_config_for_layout", &config_for_layout, py::arg("layout"), py::arg("bitrate_kbps"),
           py::arg("dependent_bitrate_kbps") = py::none(), py::arg("sample_rate") = ac3::SampleRate::k48000,
           "A ready AccessUnitConfig for a named LayoutId (e.g. eac3.LayoutId.k71), without hand-building a "
           "dependent's chanmap - see ac3::plan::channel_plan_for(). dependent_bitrate_kbps defaults to half "
           "of bitrate_kbps, applied to every dependent.");
}

}  // namespace kestrune::python
