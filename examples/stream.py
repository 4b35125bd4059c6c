import sys, numpy, hushband
# 16-bit mono samples at 48 kHz denoised as they come: standard input to standard output.
with hushband.Stream(48000) as stream:
    while chunk := sys.stdin.buffer.read(2048):
        sys.stdout.buffer.write(stream.process(numpy.frombuffer(chunk, numpy.int16)).tobytes())
    sys.stdout.buffer.write(stream.finish().tobytes())
