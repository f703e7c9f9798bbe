// Public interface of namespace ac3::spatial: pairwise amplitude panning of
// azimuths, room positions and directions over loudspeaker rings, and the
// block-by-block 5.1 bed renderer.
#pragma once

#include "kestrune/spatial/panning.hpp"
#include "kestrune/spatial/bed_renderer.hpp"
