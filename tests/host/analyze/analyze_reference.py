#!/usr/bin/python3
# What analyze --input should report for a 16-bit WAV file through the
# unit's curve at LEVEL after DRIVE dB, mixed with the dry input at MIX %,
# computed with numpy on its own: per channel, each side's peak, RMS, crest
# factor, DC and octave bands (Welch: periodic Hann windows of 8192 points,
# half overlapping, one-sided mean-square power per bin). Prints one JSON
# object: {"bands_hz": [...], "channels": [{"input": {...}, "output": {...}}]}.
#
#   analyze_reference.py FILE LEVEL DRIVE MIX
import json
import sys
import wave

import numpy as np

SIZE = 8192


def read16(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, "a 16-bit file"
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return frames.reshape(-1, w.getnchannels()).astype(np.float64) / 32768.0, w.getframerate()


def welch(x):
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(SIZE) / SIZE)
    starts = range(0, len(x) - SIZE + 1, SIZE // 2)
    power = np.zeros(SIZE // 2 + 1)
    for s in starts:
        m2 = np.abs(np.fft.rfft(x[s:s + SIZE] * window)) ** 2
        m2[1:-1] *= 2
        power += m2 / (SIZE * np.sum(window ** 2))
    return power / len(starts)


def db(v, scale):
    return scale * np.log10(v) if v > 0 else None


def figures(x, rate, centres):
    power = welch(x)
    f = np.arange(len(power)) * rate / SIZE
    rms = np.sqrt(np.mean(x * x))
    peak = np.max(np.abs(x))
    bands = [db(np.sum(power[(f >= c / np.sqrt(2)) & (f < c * np.sqrt(2))]), 10) for c in centres]
    return {"peak_dbfs": db(peak, 20), "rms_dbfs": db(rms, 20), "crest_db": db(peak / rms, 20),
            "dc": float(np.mean(x)), "dc_dbfs": db(abs(np.mean(x)), 20), "bands_db": bands}


def main():
    path, level, drive, mix = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    x, rate = read16(path)
    k = 2 * level / (1 - level)
    driven = x * np.float32(10 ** (drive / 20))
    wet = mix / 100
    y = wet * (k + 1) * driven / (k * np.abs(driven) + 1) + (1 - wet) * x
    centres = [c for c in (31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000) if c / np.sqrt(2) < rate / 2]
    channels = [{"input": figures(x[:, c], rate, centres), "output": figures(y[:, c], rate, centres)}
                for c in range(x.shape[1])]
    print(json.dumps({"bands_hz": centres, "channels": channels}))


main()
