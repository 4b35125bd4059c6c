// A noise profile as the C interface hands it out: each channel's estimate and the rate it was
// learnt at, as the program's profile files hold them. Never changed once made.
#pragma once

#include "engine/noise_file.h"

struct hushband_profile {
    hushband::SavedNoise noise;
};
