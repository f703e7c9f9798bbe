// Public interface of namespace ac3::emdf: EMDF containers and their
// variable_bits fields.
#pragma once

#include "kestrune/emdf/container.hpp"
