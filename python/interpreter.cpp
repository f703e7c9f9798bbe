// Which interpreter is importing the module.
#include <Python.h>

#include "registration.hpp"

namespace kestrune::python {

bool in_main_interpreter() { return PyInterpreterState_Get() == PyInterpreterState_Main(); }

}  // namespace kestrune::python
