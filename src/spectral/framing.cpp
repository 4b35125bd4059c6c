#include "spectral/framing.h"
