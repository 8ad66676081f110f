"""The zekt module as a Python user runs it, against zekt-host process.

The reference files go through AU (big-endian float32), which the standard
library reads and writes without help: a 24-byte header, then the samples.
"""
import json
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
    """zekt-host process on the same samples: its output as (frames, channels)
    and its JSON report."""
    src, dst = tmp_path / "in.au", tmp_path / "out.au"
    write_au(src, samples)
    done = subprocess.run([HOST, "process", PLUGIN, str(src), str(dst), "--quiet", "--json", *args], check=True,
                          stdout=subprocess.PIPE)
    return read_au(dst), json.loads(done.stdout)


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
    ("minimum-phase filters", {"level": 0.8, "oversample": 4, "filter": "minimum"},
     ["--param", "Level=0.8", "--oversample", "4", "--filter", "minimum"]),
    ("linear-phase filters named", {"oversample": 2, "filter": "linear", "mix": 50.0},
     ["--oversample", "2", "--filter", "linear", "--mix", "50"]),
    ("smooth", {"level": 0.7, "drive": 3.0, "smooth": 0}, ["--param", "Level=0.7", "--drive", "3", "--smooth", "0"]),
    ("bias with the DC blocker", {"level": 0.6, "bias": 0.2}, ["--param", "Level=0.6", "--bias", "0.2"]),
    ("bias without it", {"bias": -0.3, "dc_block": "off", "oversample": 2},
     ["--bias", "-0.3", "--dc-block", "off", "--oversample", "2"]),
    ("DC blocker alone", {"level": 0.9, "dc_block": "on"}, ["--param", "Level=0.9", "--dc-block", "on"]),
    ("low and high cut", {"level": 0.8, "low_cut": 120, "high_cut": 8000.0},
     ["--param", "Level=0.8", "--low-cut", "120", "--high-cut", "8000"]),
    ("cuts off by None and 0", {"level": 0.8, "low_cut": None, "high_cut": 0}, ["--param", "Level=0.8"]),
    ("makeup match", {"level": 0.9, "drive": 12.0, "makeup": "match"},
     ["--param", "Level=0.9", "--drive", "12", "--makeup", "match"]),
    ("makeup match with mix and 2x", {"level": 0.7, "makeup": "match", "mix": 70.0, "oversample": 2},
     ["--param", "Level=0.7", "--makeup", "match", "--mix", "70", "--oversample", "2"]),
    ("preset", {"preset": "warm"}, ["--preset", "warm"]),
    ("preset overridden", {"preset": "fuzz", "level": 0.5, "drive": 3.0, "low_cut": None, "filter": "minimum"},
     ["--preset", "fuzz", "--param", "Level=0.5", "--drive", "3", "--low-cut", "off", "--filter", "minimum"]),
]


@pytest.mark.parametrize("name,kwargs,args", SETTINGS, ids=[s[0] for s in SETTINGS])
@pytest.mark.parametrize("channels", [None, 2])
def test_process_is_the_hosts_output_bit_for_bit(tmp_path, name, kwargs, args, channels):
    x = audio(6000, channels)
    y = zekt.process(x, RATE, **kwargs)
    assert y.dtype == np.float32 and y.shape == x.shape
    want, report = host_process(tmp_path, x, *args)
    assert same_bits(y.reshape(want.shape), want)
    # A Processor's stream lags by what the host removed.
    assert zekt.Processor(RATE, channels or 1, **kwargs).latency == report.get("chain", {}).get("latency_frames", 0)
    # float64 in: the same as its float32 values.
    assert same_bits(zekt.process(x.astype(np.float64), RATE, **kwargs), y)


# The loudness follower of makeup='match' works block by block; process holds
# the gain that its first pass measured instead (see below).
STREAMED = [s for s in SETTINGS if s[1].get("makeup") != "match"]


@pytest.mark.parametrize("name,kwargs,args", STREAMED, ids=[s[0] for s in STREAMED])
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
    # The stream lags by latency frames (the host's, above); process removes them.
    lag = p.latency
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
    ("filter", lambda: zekt.process(audio(10, 1), RATE, oversample=2, filter="cubic"),
     "filter 'cubic' is not one of 'linear', 'minimum'"),
    ("smooth", lambda: zekt.process(audio(10, 1), RATE, smooth=1500), "smooth 1500 ms is out of range: 0 to 1000 ms"),
    ("negative smooth", lambda: zekt.Processor(RATE, 1, smooth=-1), "smooth -1 ms is out of range"),
    ("bias", lambda: zekt.process(audio(10, 1), RATE, bias=0.6), "bias 0.6 is out of range: -0.5 to 0.5"),
    ("bias NaN", lambda: zekt.Processor(RATE, 1, bias=float("nan")), "bias nan is out of range"),
    ("dc_block", lambda: zekt.process(audio(10, 1), RATE, dc_block="yes"),
     "dc_block 'yes' is not one of 'auto', 'on', 'off'"),
    ("low_cut", lambda: zekt.process(audio(10, 1), RATE, low_cut=10),
     "low_cut 10 Hz is out of range: 20 to 2000 Hz, or None (off)"),
    ("high_cut", lambda: zekt.Processor(RATE, 1, high_cut=25000), "high_cut 25000 Hz is out of range: 1000 to 20000 Hz"),
    ("negative high_cut", lambda: zekt.process(audio(10, 1), RATE, high_cut=-1), "high_cut -1 Hz is out of range"),
    ("makeup", lambda: zekt.process(audio(10, 1), RATE, makeup="loud"), "makeup 'loud' is not one of True, False, 'match'"),
    ("preset", lambda: zekt.process(audio(10, 1), RATE, preset="hot"),
     "preset 'hot' is not one of 'gentle', 'warm', 'crunch', 'fuzz'"),
    ("preset overridden out of range", lambda: zekt.Processor(RATE, 1, preset="fuzz", drive=30),
     "drive 30 dB is out of range"),
]


@pytest.mark.parametrize("name,call,message", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments_are_value_errors(name, call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_a_setting_refused_keeps_the_processor_as_it_was():
    p = zekt.Processor(RATE, 1, mix=70, oversample=2, bias=0.1, low_cut=100)
    for attribute, value, message in (
            ("mix", 150.0, "mix 150"), ("oversample", 5, "oversample 5"), ("level", 2.0, "level 2"),
            ("drive", float("nan"), "drive nan"), ("filter", "steep", "filter 'steep'"),
            ("smooth", 1001, "smooth 1001 ms"), ("bias", -0.51, "bias -0.51"), ("dc_block", True, "dc_block True"),
            ("low_cut", 3000, "low_cut 3000 Hz"), ("high_cut", 999, "high_cut 999 Hz"),
            ("makeup", "on", "makeup 'on'")):
        with pytest.raises(ValueError, match=message):
            setattr(p, attribute, value)
    assert (p.mix, p.oversample, p.latency, p.drive, p.filter, p.smooth, p.bias, p.dc_block, p.low_cut, p.high_cut,
            p.makeup) == (70, 2, zekt.LATENCY, 0, "linear", 10, 0.1, "auto", 100, None, False)


# Every chain setting that a Processor's attribute changes, with a value
# other than its default.
ATTRIBUTES = {"drive": 4.0, "output": -2.0, "makeup": "match", "mix": 80.0, "oversample": 2, "filter": "minimum",
              "smooth": 0.0, "bias": 0.15, "dc_block": "on", "low_cut": 90.0, "high_cut": 9000.0}


def test_attributes_set_before_the_first_block_are_the_keywords():
    # Before the first block a change is taken at once: the stream is the one
    # that the same keywords give, and each attribute reads back as set.
    x = audio(5000, 2, seed=5)
    p = zekt.Processor(RATE, 2, level=0.8)
    for attribute, value in ATTRIBUTES.items():
        setattr(p, attribute, value)
    assert {a: getattr(p, a) for a in ATTRIBUTES} == ATTRIBUTES
    assert same_bits(p.process(x), zekt.Processor(RATE, 2, level=0.8, **ATTRIBUTES).process(x))
    p.low_cut, p.high_cut, p.makeup = 0, None, True
    assert (p.low_cut, p.high_cut, p.makeup) == (None, None, True)


@pytest.mark.parametrize("smooth", [0, 25, 100])
def test_a_change_glides_over_smooth_ms(smooth):
    x = audio(8000, 1, seed=4)
    p = zekt.Processor(RATE, 1, level=0.7, smooth=smooth)
    p.process(x[:1000])
    p.drive = 6
    changed = p.process(x[1000:])
    # Without oversampling the chain keeps no history: once the drive has
    # arrived, the output is a fresh processor's.
    want = zekt.Processor(RATE, 1, level=0.7, drive=6, smooth=smooth).process(x[1000:])
    glide = smooth * RATE // 1000
    assert same_bits(changed[glide:], want[glide:])
    # ...and not before: the last tenth of the glide is still on its way.
    assert glide == 0 or not np.array_equal(changed[glide - glide // 10:glide], want[glide - glide // 10:glide])


@pytest.mark.parametrize("oversample", [1, 2, 4, 8])
def test_processor_latency_follows_filter_and_oversample(tmp_path, oversample):
    latency = {}
    for kind in ("linear", "minimum"):
        _, report = host_process(tmp_path, audio(100, 1), "--oversample", str(oversample), "--filter", kind)
        latency[kind] = report.get("chain", {}).get("latency_frames", 0)
        assert zekt.Processor(RATE, 1, oversample=oversample, filter=kind).latency == latency[kind]
    assert latency["linear"] == (zekt.LATENCY if oversample > 1 else 0)
    assert latency["minimum"] < latency["linear"] or oversample == 1
    # While a stream runs, a new filter or factor changes it at once; the
    # stream's output after it lags by the new latency.
    p = zekt.Processor(RATE, 1, oversample=oversample)
    p.process(audio(1000, 1))
    p.filter = "minimum"
    assert p.latency == latency["minimum"]
    impulse = np.zeros(400, np.float32)
    impulse[100] = 0.5
    p.reset()
    y = p.process(impulse)
    assert int(np.argmax(np.abs(y))) - 100 in range(latency["minimum"] - 2, latency["minimum"] + 3)
    p.oversample = 1
    assert p.latency == 0


def test_presets_are_infos_and_their_settings():
    listed = json.loads(subprocess.run([HOST, "info", "--presets", "--json"], check=True,
                                       stdout=subprocess.PIPE).stdout)["presets"]
    presets = zekt.presets()
    assert [p["name"] for p in presets] == [p["name"] for p in listed]
    x = audio(6000, 2, seed=8)
    for mine, info in zip(presets, listed):
        s = mine["settings"]
        assert (mine["label"], mine["description"]) == (info["label"], info["description"])
        assert (s["level"], s["drive"], s["makeup"], s["mix"], s["oversample"], s["bias"]) == (
            info["level"], info["drive_db"], info["makeup"], info["mix_percent"], info["oversample"], info["bias"])
        assert (s["low_cut"], s["high_cut"]) == (info["low_cut_hz"], info["high_cut_hz"])
        assert (s["bias"] != 0 and s["dc_block"] == "auto") == info["dc_block"]
        # A preset is its settings given one by one; a keyword overrides it.
        assert same_bits(zekt.process(x, RATE, preset=mine["name"]), zekt.process(x, RATE, **s))
        assert same_bits(zekt.process(x, RATE, preset=mine["name"].upper(), mix=40, low_cut=None),
                         zekt.process(x, RATE, **{**s, "mix": 40, "low_cut": None}))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x.astype(np.float64)))))


@pytest.mark.parametrize("mix", [100.0, 60.0])
def test_makeup_match_keeps_the_signals_rms(mix):
    # Loud noise driven hard: the reference sine's make-up gain leaves it
    # louder than it came in; 'match' gives the output the input's RMS over
    # the whole signal, as zekt-host process does (compared bit for bit above).
    x = audio(48000, 2, seed=2) * np.float32(0.5)
    settings = {"level": 0.9, "drive": 12.0, "mix": mix, "oversample": 2}
    sine = zekt.process(x, RATE, makeup=True, **settings)
    matched = zekt.process(x, RATE, makeup="match", **settings)
    assert abs(rms(sine) / rms(x) - 1) > 0.05
    assert rms(matched) == pytest.approx(rms(x), rel=1e-4)


def test_a_processors_makeup_match_follows_the_loudness():
    # The running follower that live and the plug-ins use: after a second of
    # steady noise the output is as loud as the input, for a quiet and a loud
    # input alike; the reference sine's gain is not.
    for gain in (0.1, 0.8):
        x = audio(RATE * 2, 1, seed=6) * np.float32(gain)
        p = zekt.Processor(RATE, 1, level=0.9, drive=6, makeup="match")
        y = p.process(x)
        assert rms(y[RATE:]) == pytest.approx(rms(x[RATE:]), rel=0.05)
        p.makeup = True
        assert p.makeup is True
        y = p.process(x)
        assert abs(rms(y[RATE:]) / rms(x[RATE:]) - 1) > 0.1


def test_help_documents_the_module():
    text = zekt.__doc__ + zekt.process.__doc__ + zekt.Processor.__doc__ + zekt.curve.__doc__
    for word in ("level", "drive", "output", "makeup", "mix", "oversample", "latency", "ValueError", "filter", "smooth",
                 "bias", "dc_block", "low_cut", "high_cut", "preset", "'match'", "presets()"):
        assert word in text
