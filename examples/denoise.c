/*
 * Denoises one sound file into another with the default settings and prints the library's message,
 * or the usage, on failure.
 */
#include <hushband/hushband.h>
#include <stdio.h>

int main(int argc, char** argv) {
    hushband_settings settings;
    hushband_settings_init(&settings);
    hushband_result result;
    if (argc == 3 && hushband_denoise_file(argv[1], argv[2], &settings, &result) == HUSHBAND_OK) return 0;
    /* result.message is read only when argc is 3, because only then was hushband_denoise_file
       called and the record filled; otherwise the usage line is printed instead. */
    fprintf(stderr, "denoise: %s\n", argc != 3 ? "usage: denoise INPUT.wav OUTPUT.wav" : result.message);
    return 1;
}
