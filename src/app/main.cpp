#include "app/run.h"

int main(int argc, char** argv) {
    return hushband::runHushband(argc, argv, HUSHBAND_VERBOSE != 0, HUSHBAND_NAME);
}
