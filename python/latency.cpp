// LatencyBudget: the read-only delay record the encoders return.
#include <string>

#include "enum_check.hpp"
#include "kestrune/ac3/types.hpp"
#include "registration.hpp"

namespace kestrune::python {

// Registers LatencyBudget with read-only fields only; with no constructor, and with fields read
// from the library record, Python cannot build a budget or change one.
void add_latency_budget(py::module_& m) {
  using ac3::LatencyBudget;
  // No constructor: Python gets budgets only from the encoders.
  py::class_<LatencyBudget>(
      m, "LatencyBudget",
      "Algorithmic delay of an encode->decode chain, in samples at the coded rate. frame_samples is "
      "the encoder's input granularity; transform_samples is the MDCT/IMDCT overlap and the one term "
      "that is a sample-domain shift (decoded sample k is input sample k - transform_samples); "
      "lookahead_samples is input needed beyond the frame being coded (zero throughout this "
      "library); holdback_samples is the E-AC-3 \u00a73.7 decoder hold-back.")
      .def_readonly("frame_samples", &LatencyBudget::frame_samples)
      .def_readonly("transform_samples", &LatencyBudget::transform_samples)
      .def_readonly("lookahead_samples", &LatencyBudget::lookahead_samples)
      .def_readonly("holdback_samples", &LatencyBudget::holdback_samples)
      .def_property_readonly("total_samples", &LatencyBudget::total_samples)
      .def(
          "milliseconds",
          [](const LatencyBudget& budget, ac3::SampleRate sample_rate) {
            // The rate is checked first, so a constructed number that no SampleRate member has
            // raises ValueError, for example "SampleRate(9) is not a member of SampleRate", and
            // milliseconds is never reached with it.
            return budget.milliseconds(require_member(sample_rate));
          },
          py::arg("sample_rate"), "total_samples at the given coded rate, in milliseconds")
      .def("__repr__", [](const LatencyBudget& budget) {
        // Lists the four terms followed by total_samples(), for example "LatencyBudget(frame=1536,
        // transform=256, lookahead=0, holdback=0, total=…)", with total taken from the library's
        // own method rather than summed here.
        return "LatencyBudget(frame=" + std::to_string(budget.frame_samples) +
               ", transform=" + std::to_string(budget.transform_samples) +
               ", lookahead=" + std::to_string(budget.lookahead_samples) +
               ", holdback=" + std::to_string(budget.holdback_samples) +
               ", total=" + std::to_string(budget.total_samples()) + ")";
      });
}

}  // namespace kestrune::python
