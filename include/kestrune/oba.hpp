// Public interface of namespace ac3::oba: the object programme model, bed
// labels, the object audio metadata (OAMD) payload writer and reader, the
// object descriptions, the upmix estimation and the object encoder. Joint
// object coding lives in kestrune/joc.hpp.
#pragma once

#include "kestrune/oba/program.hpp"
#include "kestrune/oba/bed_labels.hpp"
#include "kestrune/oba/oamd.hpp"
#include "kestrune/oba/description.hpp"
#include "kestrune/oba/upmix_estimation.hpp"
#include "kestrune/oba/object_encoder.hpp"
