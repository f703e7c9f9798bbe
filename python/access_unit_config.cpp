// eac3.AccessUnitConfig: the independent substream's configuration and its
// dependents', built by keyword.
#include "access_unit_config.hpp"

#include <utility>

#include "keywords.hpp"
#include "registration.hpp"

namespace kestrune::python {

AccessUnitConfigObject::AccessUnitConfigObject(const ac3::eac3::AccessUnitConfig& record)
    : independent(record.independent),
      dependents(std::make_shared<std::vector<ac3::eac3::FrameConfig>>(record.dependents)),
      associated(record.associated) {}

ac3::eac3::AccessUnitConfig AccessUnitConfigObject::record() const {
  return ac3::eac3::AccessUnitConfig{independent, *dependents, associated};
}

namespace {

using ac3::eac3::FrameConfig;

AccessUnitConfigObject access_unit_config_from_kwargs(const py::kwargs& kwargs) {
  AccessUnitConfigObject c;
  TakenKeys taken;
  take_keyword_field(kwargs, "independent", c.independent, taken);
  std::vector<FrameConfig> dependents;
  if (take_keyword_field(kwargs, "dependents", dependents, taken)) *c.dependents = std::move(dependents);
  refuse_unexpected_keys(kwargs, taken);
  return c;
}

// A new list of views of the stored dependents. Each view keeps the storage
// it shows alive, and the configuration with it; an assignment to
// `dependents` replaces the storage, leaving earlier views on the old
// records.
py::list dependent_views(const py::object& self) {
  auto& config = self.cast<AccessUnitConfigObject&>();
  const std::shared_ptr<std::vector<FrameConfig>> storage = config.dependents;
  const py::capsule owner(new std::shared_ptr<std::vector<FrameConfig>>(storage), [](void* p) {
    delete static_cast<std::shared_ptr<std::vector<FrameConfig>>*>(p);
  });
  py::list views;
  for (FrameConfig& record : *storage) {
    py::object view = py::cast(&record, py::return_value_policy::reference);
    py::detail::keep_alive_impl(view, owner);
    py::detail::keep_alive_impl(view, self);
    views.append(std::move(view));
  }
  return views;
}

}  // namespace

void add_eac3_access_unit_config(py::module_& eac3) {
  py::class_<AccessUnitConfigObject>(eac3, "AccessUnitConfig",
                                     "The independent substream's config plus its dependents', in "
                                     "transmission order.")
      .def(py::init(&access_unit_config_from_kwargs))
      .def_property(
          "independent", [](AccessUnitConfigObject& c) { return &c.independent; },
          [](AccessUnitConfigObject& c, const FrameConfig& value) { c.independent = value; })
      .def_property("dependents", &dependent_views,
                    [](AccessUnitConfigObject& c, std::vector<FrameConfig> value) {
                      c.dependents = std::make_shared<std::vector<FrameConfig>>(std::move(value));
                    });
}

}  // namespace kestrune::python
