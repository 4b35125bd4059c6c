#include <hushband/hushband.h>
#include <stdio.h>
#include <stdlib.h>

/* stream RATE CHANNELS < in.raw > out.raw: 16-bit samples denoised as they come, in chunks as a
   microphone gives them (arecord -t raw -f S16_LE -r 48000 -c 1 | stream 48000 1 | aplay ...). */
int main(int argc, char** argv) {
    int16_t in[1024 * 8], out[4096 * 8];
    int32_t channels = argc == 3 ? atoi(argv[2]) : 0;
    hushband_stream* stream = NULL;
    hushband_result result;
    size_t got = 1;
    int64_t ready = 0;
    if (channels < 1 || channels > 8) {
        fprintf(stderr, "usage: stream RATE CHANNELS (1 to 8) < in.raw > out.raw\n");
        return 1;
    }
    if (hushband_stream_open(&stream, NULL, HUSHBAND_INT16, channels, atoi(argv[1]), &result) != HUSHBAND_OK) goto failed;
    while (got > 0) {
        got = fread(in, 2 * (size_t)channels, 1024, stdin);
        if ((got > 0 ? hushband_stream_write(stream, in, (int64_t)got, &result) : hushband_stream_finish(stream, &result))
            != HUSHBAND_OK) goto failed;
        do {
            if (hushband_stream_read(stream, out, 4096, &ready, &result) != HUSHBAND_OK) goto failed;
            fwrite(out, 2 * (size_t)channels, (size_t)ready, stdout);
        } while (ready > 0);
        fflush(stdout);
    }
    hushband_stream_close(stream);
    return 0;
failed:
    fprintf(stderr, "stream: %s\n", result.message);
    hushband_stream_close(stream);
    return 1;
}
