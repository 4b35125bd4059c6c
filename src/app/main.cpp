#include "app/run.h"

int main(int argc, char** argv) {
    return runHushband(argc, argv, HUSHBAND_VERBOSE != 0, HUSHBAND_NAME);
}
