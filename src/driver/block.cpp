#include "driver/block.h"
