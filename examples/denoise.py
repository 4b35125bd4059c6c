import sys, wave, numpy, hushband
with wave.open(sys.argv[1]) as f:
    params, samples = f.getparams(), numpy.frombuffer(f.readframes(f.getnframes()), numpy.int16)
with wave.open(sys.argv[2], "wb") as out:
    out.setparams(params); out.writeframes(hushband.denoise(samples.reshape(-1, params.nchannels), params.framerate))
