#include "suppress/extrema.h"
ExtremaLists findExtrema(const std::vector<float>&, int32_t) { return {}; }
