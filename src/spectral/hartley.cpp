#include "spectral/hartley.h"
void hartleyTransform(float*, int32_t) {}
void realForward(int32_t, float*) {}
void realInverse(int32_t, float*) {}
double magnitude(float, float) { return 0.0; }
