// What both encoders' coupling needs beside the public coordinate code: a
// channel's coordinate value from its band energy and the coupling
// channel's, or from their bins.
#pragma once

namespace ac3::coupling {

// A decoder scales the coupling channel (the sum of the `coupled` channels,
// which is their mean times `coupled`) by 8 x the coordinate: the value that
// gives back a channel of band energy `channel_energy` where the coupling
// channel has `sum_energy`, sqrt(channel_energy / sum_energy) x coupled / 8;
// 0 where the coupling channel is silent.
double coordinate_value(double channel_energy, double sum_energy, int coupled) noexcept;

// coordinate_value of one block's band of bins first .. last - 1: the
// energies of the channel and of the coupling channel, each summed in bin
// order.
double band_coordinate_value(const double* channel, const double* coupling_channel, int first, int last,
                             int coupled) noexcept;

}  // namespace ac3::coupling
