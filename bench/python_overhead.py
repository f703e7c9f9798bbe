"""Per-call cost of the Python bindings of FrameEncoder.encode_frame,
FrameDecoder.decode_frame / decode_frame_into, eac3.FrameEncoder.encode_frame and
Eac3Decoder.decode_substream / decode_access_unit / decode_access_unit_into,
eac3.AccessUnitEncoder.encode_access_unit and ObjectEncoder.encode_frame on top of
the library call.

Each case times the same work twice in one process: a loop of Python calls,
and the library's own loop run natively by the test-build submodule _probe
(installed with -Ccmake.define.KESTRUNE_PYTHON_PROBES=ON into the project's
.venv, as docs/development.md shows; never into the system's Python). The difference per call is what the binding adds: argument conversion,
the byte copy, releasing and retaking the interpreter lock, the object's own
lock and the result object. Runs alternate and the fastest of each is kept.
When the C++ benchmark binaries are built (build/release/bench), their
per-frame times are printed beside for comparison.

    .venv/bin/python bench/python_overhead.py [--repeats 7] [--calls 400]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

# Where the module with the probes goes: the project's .venv, as
# docs/development.md says, never the system's Python.
INSTALL_HINT = ("needs the test build of _kestrune in the project's .venv; after bash scripts/setup.sh, from the "
                "repository root: .venv/bin/pip install --no-build-isolation "
                "-Ccmake.define.KESTRUNE_PYTHON_PROBES=ON -Cbuild-dir=build/python-probe/build/{wheel_tag} . "
                "then run .venv/bin/python bench/python_overhead.py")

try:
    import _kestrune as ac3
except ModuleNotFoundError:
    sys.exit(INSTALL_HINT)

N = ac3.SAMPLES_PER_FRAME
FRAMES = 32  # distinct input frames, cycled
CASES = [
    ("2/0 192 kbit/s", dict(acmod=ac3.Acmod.k2_0, bitrate_kbps=192), "BM_Ac3Encode_2_0_192"),
    ("3/2+LFE 448 kbit/s", dict(acmod=ac3.Acmod.k3_2, lfe=True, bitrate_kbps=448),
     "BM_Ac3Encode_3_2_lfe_448"),
]

EAC3_CASES = [
    ("5.1 448 kbit/s 6 blocks", dict(acmod=ac3.Acmod.k3_2, lfe=True, bitrate_kbps=448)),
    ("2/0 192 kbit/s 2 blocks", dict(acmod=ac3.Acmod.k2_0, bitrate_kbps=192, numblkscod=1)),
]


def music_like(channels):
    """The C++ encoder benchmark's input: four partials per channel, a little
    noise, and a click every 12288 samples."""
    n = np.arange(FRAMES * N)
    t = n / 48000.0
    seed = np.uint32(12345)
    rows = []
    for ch in range(channels):
        v = sum(0.1 / h * np.sin(2 * np.pi * (220.0 + 55.0 * ch) * h * t) for h in range(1, 5))
        noise = np.empty(n.size)
        s = int(seed)
        for i in range(n.size):
            s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
            noise[i] = (s >> 8) / 16777216.0 - 0.5
        seed = np.uint32(s)
        v = v + 0.01 * noise
        v[n % 12288 == 7000] += 0.7
        rows.append(v)
    return np.array(rows, dtype=np.float32)


def fastest(run, repeats):
    return min(run() for _ in range(repeats))


def python_encode(config, pcm, calls):
    encoder = ac3.FrameEncoder(config)
    frames = [np.ascontiguousarray(pcm[:, f * N:(f + 1) * N]) for f in range(FRAMES)]
    start = time.perf_counter()
    for i in range(calls):
        encoder.encode_frame(frames[i % FRAMES])
    return (time.perf_counter() - start) / calls


def python_decode(frames, calls, into):
    decoder = ac3.FrameDecoder()
    out = np.zeros((6, N), np.float32)
    start = time.perf_counter()
    if into:
        for i in range(calls):
            decoder.decode_frame_into(frames[i % FRAMES], out)
    else:
        for i in range(calls):
            decoder.decode_frame(frames[i % FRAMES])
    return (time.perf_counter() - start) / calls


def python_eac3_encode(config, pcm, calls):
    encoder = ac3.eac3.FrameEncoder(config)
    n = encoder.samples_per_frame
    frames = [np.ascontiguousarray(pcm[:, f * n:(f + 1) * n]) for f in range(FRAMES)]
    start = time.perf_counter()
    for i in range(calls):
        encoder.encode_frame(frames[i % FRAMES])
    return (time.perf_counter() - start) / calls


def python_eac3_decode(frames, calls):
    decoder = ac3.Eac3Decoder()
    start = time.perf_counter()
    for i in range(calls):
        decoder.decode_substream(frames[i % FRAMES])
    return (time.perf_counter() - start) / calls


def python_access_unit_encode(config, pcm, calls):
    encoder = ac3.eac3.AccessUnitEncoder(config)
    units = [np.ascontiguousarray(pcm[:, f * N:(f + 1) * N]) for f in range(FRAMES)]
    start = time.perf_counter()
    for i in range(calls):
        encoder.encode_access_unit(units[i % FRAMES])
    return (time.perf_counter() - start) / calls


def python_object_encode(config, pcm, placement, calls):
    encoder = ac3.ObjectEncoder(config, pcm.shape[0])
    frames = [np.ascontiguousarray(pcm[:, f * N:(f + 1) * N]) for f in range(FRAMES)]
    start = time.perf_counter()
    for i in range(calls):
        encoder.encode_frame(frames[i % FRAMES], placement)
    return (time.perf_counter() - start) / calls


def python_access_unit_decode(units, calls, into):
    decoder = ac3.Eac3Decoder()
    out = np.zeros((ac3.eac3.MAX_RENDER_CHANNELS, N), np.float32)
    start = time.perf_counter()
    if into:
        for i in range(calls):
            decoder.decode_access_unit_into(units[i % FRAMES], out)
    else:
        for i in range(calls):
            decoder.decode_access_unit(units[i % FRAMES])
    return (time.perf_counter() - start) / calls


def compare(name, py_run, native_run, repeats, bench=None):
    py_best, native_best = float("inf"), float("inf")
    for _ in range(repeats):  # alternate so drifts hit both alike
        py_best = min(py_best, py_run())
        native_best = min(native_best, native_run())
    bench_text = f"{bench:13.1f}" if bench is not None else f"{'':13}"
    print(f"{name:44} {1e6 * py_best:10.1f} {1e6 * native_best:10.1f} "
          f"{1e6 * (py_best - native_best):12.2f} {bench_text}")


def cpp_bench_figures(root):
    """Per-iteration real time in µs of the C++ AC-3 benchmarks, by name."""
    figures = {}
    for name in ("bench_ac3_encoder", "bench_ac3_decoder"):
        exe = os.path.join(root, "build", "release", "bench", name)
        if not os.access(exe, os.X_OK):
            continue
        done = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            continue
        for b in json.loads(done.stdout)["benchmarks"]:
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            figures[b["name"]] = b["real_time"] * scale
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--calls", type=int, default=400)
    args = parser.parse_args()
    probe = getattr(ac3, "_probe", None)
    if probe is None:
        sys.exit(INSTALL_HINT)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    cpp = cpp_bench_figures(root)

    print(f"{'case':44} {'python us':>10} {'native us':>10} {'overhead us':>12} {'C++ bench us':>13}")
    for label, settings, bench_name in CASES:
        config = ac3.EncoderConfig(**settings)
        pcm = music_like(ac3.FrameEncoder(config).channel_count)
        encoder = ac3.FrameEncoder(config)
        frames = [encoder.encode_frame(np.ascontiguousarray(pcm[:, f * N:(f + 1) * N]))
                  for f in range(FRAMES)]
        rows = [
            ("encode_frame", lambda: python_encode(config, pcm, args.calls),
             lambda: probe.native_encode_seconds(config, pcm, args.calls), cpp.get(bench_name)),
            ("decode_frame", lambda: python_decode(frames, args.calls, False),
             lambda: probe.native_decode_seconds(frames, args.calls, False), None),
            ("decode_frame_into", lambda: python_decode(frames, args.calls, True),
             lambda: probe.native_decode_seconds(frames, args.calls, True), None),
        ]
        for name, py_run, native_run, bench in rows:
            compare(name + " " + label, py_run, native_run, args.repeats, bench)
    for label, settings in EAC3_CASES:
        config = ac3.eac3.FrameConfig(**settings)
        pcm = music_like(ac3.eac3.FrameEncoder(config).channel_count)
        compare("eac3 encode_frame " + label, lambda: python_eac3_encode(config, pcm, args.calls),
                lambda: probe.native_eac3_encode_seconds(config, pcm, args.calls), args.repeats)
        encoder = ac3.eac3.FrameEncoder(config)
        n = encoder.samples_per_frame
        frames = [encoder.encode_frame(np.ascontiguousarray(pcm[:, f * n:(f + 1) * n]))
                  for f in range(FRAMES)]
        compare("decode_substream " + label, lambda: python_eac3_decode(frames, args.calls),
                lambda: probe.native_eac3_decode_seconds(frames, args.calls), args.repeats)
    for layout in (ac3.eac3.LayoutId.k71, ac3.eac3.LayoutId.k714):
        config = ac3.eac3.access_unit_config_for_layout(layout, 640)
        pcm = music_like(ac3.eac3.AccessUnitEncoder(config).channel_count)
        compare(f"encode_access_unit {layout.name[1:]} 640+320",
                lambda: python_access_unit_encode(config, pcm, args.calls),
                lambda: probe.native_access_unit_encode_seconds(config, pcm, args.calls), args.repeats)
        encoder = ac3.eac3.AccessUnitEncoder(config)
        units = [encoder.encode_access_unit(np.ascontiguousarray(pcm[:, f * N:(f + 1) * N])).bytes
                 for f in range(FRAMES)]
        for into in (False, True):
            name = "decode_access_unit_into" if into else "decode_access_unit"
            compare(f"{name} {layout.name[1:]}",
                    lambda: python_access_unit_decode(units, args.calls, into),
                    lambda: probe.native_access_unit_decode_seconds(units, args.calls, into),
                    args.repeats)
    for objects in (2, 8):
        config = ac3.ObjectConfig()
        pcm = music_like(objects)
        placement = [ac3.ObjectPlacement(position=ac3.Position(x=i / objects, y=0.3))
                     for i in range(objects)]
        compare(f"ObjectEncoder.encode_frame {objects} objects",
                lambda: python_object_encode(config, pcm, placement, args.calls),
                lambda: probe.native_object_encode_seconds(config, pcm, placement, args.calls),
                args.repeats)
    decode_names = [n for n in cpp if n.startswith("BM_Ac3Decode")]
    for n in decode_names:
        print(f"C++ {n}: {cpp[n]:.1f} us per frame (its own synthetic frames)")


if __name__ == "__main__":
    main()
