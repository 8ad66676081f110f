"""The zekt module as a Python user runs it, against zekt-host process.

The reference files go through AU (big-endian float32), which the standard
library reads and writes without help: a 24-byte header, then the samples.
"""
import os
import struct
import subprocess
import threading

import numpy as np
import pytest

import zekt

RATE = 48000
HOST = os.environ["ZEKT_HOST"]
PLUGIN = os.environ["ZEKT_PLUGIN"]


def write_au(path, samples):
    frames = samples.reshape(len(samples), -1).astype(">f4")
    with open(path, "wb") as f:
        f.write(struct.pack(">4sIIIII", b".snd", 24, frames.nbytes, 6, RATE, frames.shape[1]))
        f.write(frames.tobytes())


def read_au(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, offset, _, encoding, rate, channels = struct.unpack(">4sIIIII", data[:24])
    assert (magic, encoding, rate) == (b".snd", 6, RATE)
    return np.frombuffer(data[offset:], dtype=">f4").astype(np.float32).reshape(-1, channels)


def host_process(tmp_path, samples, *args):
    """zekt-host process on the same samples: its output as (frames, channels)."""
    src, dst = tmp_path / "in.au", tmp_path / "out.au"
    write_au(src, samples)
    subprocess.run([HOST, "process", PLUGIN, str(src), str(dst), "--quiet", *args], check=True)
    return read_au(dst)


def audio(frames, channels, seed=1):
    """Noise over +-1.6 with the curve's landmarks; (frames,) for channels=None."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1.6, 1.6, (frames, channels or 1)).astype(np.float32)
    x[::97] = np.resize(np.array([0, 0.5, -0.5, 1, -1, 2, -2], np.float32), x[::97].shape)
    return x[:, 0] if channels is None else x


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


# Every chain setting, each as keyword arguments and as zekt-host's options.
SETTINGS = [
    ("defaults", {}, []),
    ("level", {"level": 0.7}, ["--param", "Level=0.7"]),
    ("drive and output", {"level": 0.3, "drive": 6.0, "output": -3.0},
     ["--param", "Level=0.3", "--drive", "6", "--output", "-3"]),
    ("makeup and mix", {"level": 0.9, "makeup": True, "mix": 60.0},
     ["--param", "Level=0.9", "--makeup", "--mix", "60"]),
    ("2x", {"level": 0.8, "oversample": 2}, ["--param", "Level=0.8", "--oversample", "2"]),
    ("8x with every setting", {"level": 0.6, "drive": -6.0, "makeup": True, "mix": 80.0, "oversample": 8},
     ["--param", "Level=0.6", "--drive", "-6", "--makeup", "--mix", "80", "--oversample", "8"]),
    ("scalar path", {"level": 0.7, "path": "scalar"}, ["--param", "Level=0.7", "--path", "scalar"]),
]


@pytest.mark.parametrize("name,kwargs,args", SETTINGS, ids=[s[0] for s in SETTINGS])
@pytest.mark.parametrize("channels", [None, 2])
def test_process_is_the_hosts_output_bit_for_bit(tmp_path, name, kwargs, args, channels):
    x = audio(6000, channels)
    y = zekt.process(x, RATE, **kwargs)
    assert y.dtype == np.float32 and y.shape == x.shape
    want = host_process(tmp_path, x, *args)
    assert same_bits(y.reshape(want.shape), want)
    # float64 in: the same as its float32 values.
    assert same_bits(zekt.process(x.astype(np.float64), RATE, **kwargs), y)


@pytest.mark.parametrize("name,kwargs,args", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_processor_in_blocks_of_random_sizes_is_one_call(name, kwargs, args):
    x = audio(7000, 2, seed=7)
    sizes = np.random.default_rng(3).integers(1, 1500, 40)
    p = zekt.Processor(RATE, 2, **kwargs)
    blocks, at = [], 0
    for n in sizes:
        if at >= len(x):
            break
        blocks.append(p.process(x[at:at + n]))
        at += n
    streamed = np.concatenate(blocks)
    whole = zekt.Processor(RATE, 2, **kwargs)
    assert same_bits(streamed, whole.process(x))
    # The stream lags by latency frames; process removes them.
    lag = p.latency
    assert lag == (zekt.LATENCY if kwargs.get("oversample", 1) > 1 else 0)
    assert same_bits(streamed[lag:], zekt.process(x, RATE, **kwargs)[:len(x) - lag])
    # reset: the stream starts again.
    whole.reset()
    assert same_bits(whole.process(x), streamed)


def test_processor_settings_change_between_blocks():
    x = audio(4000, 1, seed=9)
    p = zekt.Processor(RATE, 1)
    first = p.process(x[:2000])
    p.level, p.drive, p.output, p.makeup, p.mix = 0.9, 3.0, -1.0, False, 50.0
    p.oversample = 4
    assert (p.level, p.drive, p.output, p.makeup, p.mix, p.oversample) == (
        pytest.approx(0.9), 3.0, -1.0, False, 50.0, 4)
    assert p.latency == zekt.LATENCY
    second = p.process(x[2000:])
    fresh = zekt.Processor(RATE, 1, level=0.9, drive=3.0, output=-1.0, mix=50.0, oversample=4)
    assert same_bits(first, zekt.process(x[:2000], RATE))
    # A new factor clears the filters, and the gains and the level glide to
    # their new values over 10 ms (480 frames): once they have arrived and the
    # filters have forgotten the frames before, the rest is what a fresh
    # processor gives.
    want = fresh.process(x[2000:])
    settled = 480 + 2 * zekt.LATENCY
    assert same_bits(second[settled:], want[settled:])
    assert not same_bits(second[:settled], want[:settled])


def test_curve_is_the_unit_alone():
    x = np.linspace(-2, 2, 4001, dtype=np.float32)
    for level in (0.0, 0.5, 0.99):
        y = zekt.curve(x, level, path="scalar")
        k = np.longdouble(2 * np.float32(level)) / (1 - np.longdouble(np.float32(level)))
        exact = ((k + 1) * x.astype(np.longdouble) / (k * np.abs(x.astype(np.longdouble)) + 1)).astype(np.float32)
        assert np.max(np.abs(y - exact)) <= 2 * np.spacing(np.float32(1))
        assert same_bits(y, zekt.process(x, RATE, level=level, path="scalar"))
    grid = np.zeros((3, 4))
    assert zekt.curve(grid).shape == (3, 4)


def test_calls_from_several_threads_at_once_each_give_their_own_result():
    # Each call processes with the GIL released, so the threads' calls
    # overlap; each result must still be that call's own.
    x = audio(200000, 2)
    want = zekt.process(x, RATE, level=0.7, oversample=2)
    results = [None] * 4

    def work(i):
        results[i] = zekt.process(x, RATE, level=0.7, oversample=2)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same_bits(r, want) for r in results)


BAD = [
    ("level 1.5", lambda: zekt.process(audio(10, 1), RATE, level=1.5), "level 1.5 is out of range: 0 to 1"),
    ("level NaN", lambda: zekt.process(audio(10, 1), RATE, level=float("nan")), "level nan is out of range"),
    ("drive", lambda: zekt.process(audio(10, 1), RATE, drive=25), "drive 25 dB is out of range: -24 to 24 dB"),
    ("output", lambda: zekt.process(audio(10, 1), RATE, output=-30), "output -30 dB is out of range"),
    ("mix", lambda: zekt.process(audio(10, 1), RATE, mix=101), "mix 101 % is out of range: 0 to 100 %"),
    ("oversample", lambda: zekt.process(audio(10, 1), RATE, oversample=3), "is not one of 1, 2, 4, 8"),
    ("path", lambda: zekt.process(audio(10, 1), RATE, path="avx"), "path 'avx' is not one of"),
    ("sample rate", lambda: zekt.process(audio(10, 1), 0), "sample_rate 0 is not positive"),
    ("integer samples", lambda: zekt.process(np.zeros(10, np.int16), RATE), "float32 or float64 array, not int16"),
    ("three dimensions", lambda: zekt.process(np.zeros((2, 2, 2)), RATE), "not 3 dimensions"),
    ("no channels", lambda: zekt.process(np.zeros((10, 0)), RATE), "has no channels"),
    ("block's channels", lambda: zekt.Processor(RATE, 2).process(np.zeros((10, 1))), "block has 1 channels"),
    ("channels", lambda: zekt.Processor(RATE, 0), "channels 0 is not positive"),
    ("curve's level", lambda: zekt.curve(np.zeros(3), -0.5), "level -0.5 is out of range"),
]


@pytest.mark.parametrize("name,call,message", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments_are_value_errors(name, call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_a_setting_refused_keeps_the_processor_as_it_was():
    p = zekt.Processor(RATE, 1, mix=70, oversample=2)
    for attribute, value in (("mix", 150.0), ("oversample", 5), ("level", 2.0), ("drive", float("nan"))):
        with pytest.raises(ValueError):
            setattr(p, attribute, value)
    assert (p.mix, p.oversample, p.latency, p.drive) == (70, 2, zekt.LATENCY, 0)


def test_help_documents_the_module():
    text = zekt.__doc__ + zekt.process.__doc__ + zekt.Processor.__doc__ + zekt.curve.__doc__
    for word in ("level", "drive", "output", "makeup", "mix", "oversample", "latency", "ValueError"):
        assert word in text
