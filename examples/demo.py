"""Round trips of a few seconds of audio through _kestrune, frame by frame:
3/2 + LFE through the AC-3 encoder and decoder, and 7.1 through the E-AC-3
access-unit encoder and the E-AC-3 decoder, and three objects through the
object encoder and back out of the decoded bed. Prints the signal-to-noise ratio
of the decoded audio against the input, how much faster than real time each
side codes, and what a scan of each coded stream finds without decoding it."""

import argparse
import math
import time

import numpy as np

import _kestrune as ac3

RATE = 48000
N = ac3.SAMPLES_PER_FRAME
DELAY = ac3.TRANSFORM_DELAY_SAMPLES  # decoded sample k is input sample k - DELAY
LABELS_AND_TONES = [("L", 440.0), ("C", 554.37), ("R", 659.26), ("Ls", 329.63), ("Rs", 880.0),
                    ("LFE", 55.0)]
# The 19 nominal rates of A/52 Table 5.18, the only ones AC-3 codes.
AC3_RATES = (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640)


def seconds_argument(text):
    """--seconds: from 0.1 (three frames) to 60; the signals take about 16 MB
    a second of audio."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0.1 <= value <= 60:
        raise argparse.ArgumentTypeError(f"a number of seconds from 0.1 to 60 is needed, not {text!r}")
    return value


def bitrate_argument(text):
    """--bitrate: one of the AC-3 rates."""
    try:
        value = int(text)
    except ValueError:
        value = None
    if value not in AC3_RATES:
        raise argparse.ArgumentTypeError(f"one of the AC-3 rates of A/52 Table 5.18 is needed "
                                         f"({', '.join(map(str, AC3_RATES))} kbit/s), not {text!r}")
    return value


def make_signal(frames):
    """A tone per channel with a slow tremolo, each at -12 dBFS peak; a 20 ms fade-in."""
    t = np.arange(frames * N) / RATE
    rows = []
    for i, (_, hz) in enumerate(LABELS_AND_TONES):
        tremolo = 0.8 + 0.2 * np.sin(2 * np.pi * (0.5 + 0.25 * i) * t)
        rows.append(0.25 * tremolo * np.sin(2 * np.pi * hz * t))
    signal = np.array(rows)
    fade = min(len(t), RATE // 50)
    signal[:, :fade] *= np.linspace(0.0, 1.0, fade)
    return signal.astype(np.float32)


def snr_db(reference, decoded):
    noise = decoded - reference
    return 10 * np.log10(np.sum(reference.astype(np.float64) ** 2) / max(np.sum(noise.astype(np.float64) ** 2), 1e-30))


def report(name, signal, decoded, labels, frames, encode_seconds, decode_seconds, coded):
    stream_bytes = sum(len(c) for c in coded)
    audio_seconds = frames * N / RATE
    print(f"{name}: {stream_bytes} bytes, {8 * stream_bytes / audio_seconds / 1000:.1f} kbit/s, "
          f"channels {', '.join(labels)}")
    reference = signal[:, : frames * N - DELAY]
    aligned = decoded[:, DELAY:]
    skip = N  # leave the encoder's first frame of warm-up out of the figures
    for row, label in enumerate(labels):
        print(f"  {label:>4}: SNR {snr_db(reference[row, skip:], aligned[row, skip:]):6.1f} dB")
    print(f"   all: SNR {snr_db(reference[:, skip:], aligned[:, skip:]):6.1f} dB")
    print(f"  encode: {1e3 * encode_seconds / frames:.3f} ms per frame, "
          f"{audio_seconds / encode_seconds:.0f}x real time")
    print(f"  decode: {1e3 * decode_seconds / frames:.3f} ms per frame, "
          f"{audio_seconds / decode_seconds:.0f}x real time")
    print_scan(coded)


def print_scan(coded):
    """What a scan of the coded stream finds without decoding it."""
    scanned = ac3.scan(b"".join(coded))
    kind = {ac3.StreamKind.kAc3: "AC-3", ac3.StreamKind.kEac3: "E-AC-3",
            ac3.StreamKind.kAc3CoreEac3Extension: "AC-3 core + E-AC-3"}[scanned.kind]
    objects = ("" if scanned.oba_complexity_index is None
               else f", object complexity index {scanned.oba_complexity_index}")
    print(f"  scan: {kind}, {ac3.sample_rate_hz(scanned.sample_rate)} Hz, "
          f"{scanned.acmod.name[1:].replace('_', '/')}"
          f"{' + LFE' if scanned.lfe else ''}, {scanned.channels} channels, "
          f"{len(scanned.access_units)} access units of {ac3.uniform_access_unit_samples(scanned)} "
          f"samples, {ac3.stream_duration_seconds(scanned):.3f} s, "
          f"{len(scanned.programmes)} programme(s){objects}")


def eac3_round_trip(signal, frames, bitrate):
    """7.1 as E-AC-3: L, C, R, Ls, Rs and LFE in the independent substream, a
    dependent substream (chanmap Ls, Rs, Lrs, Rrs) that widens it, coded one
    access unit at a time and decoded back into the 7.1 programme."""
    config = ac3.eac3.access_unit_config_for_layout(ac3.eac3.LayoutId.k71, bitrate)
    encoder = ac3.eac3.AccessUnitEncoder(config)
    t = np.arange(signal.shape[1]) / RATE
    rear = [0.2 * np.sin(2 * np.pi * hz * t) for hz in (392.0, 493.88)]
    # Transmission order: the independent's channels, then the dependent's
    # in chanmap order; the dependent's surrounds replace the core's in 7.1.
    sources = dict(zip(["L", "C", "R", "Ls", "Rs", "LFE"], signal))
    sources.update(Lrs=rear[0], Rrs=rear[1])
    coded_signal = np.vstack([signal, signal[3:5], rear]).astype(np.float32)
    decoder = ac3.Eac3Decoder()
    units = [np.ascontiguousarray(coded_signal[:, f * N:(f + 1) * N]) for f in range(frames)]
    start = time.perf_counter()
    coded = [encoder.encode_access_unit(unit).bytes for unit in units]
    encode_seconds = time.perf_counter() - start
    out = np.empty((ac3.eac3.MAX_RENDER_CHANNELS, N), np.float32)
    decoded = np.empty((8, signal.shape[1]), np.float32)
    start = time.perf_counter()
    for f, unit in enumerate(coded):
        programme = decoder.decode_access_unit_into(unit, out)
        decoded[:, f * N:(f + 1) * N] = out[:8]
    decode_seconds = time.perf_counter() - start
    labels = programme.channel_labels
    reference = np.array([sources[label] for label in labels], np.float32)
    report(f"E-AC-3 7.1 at {bitrate} + {bitrate // 2} kbit/s", reference, decoded, labels, frames,
           encode_seconds, decode_seconds, coded)


def object_round_trip(frames):
    """Three moving objects through the object encoder (a 5.1 bed carrying
    the object metadata and JOC parameters) and back out of the decoder."""
    count = 3
    encoder = ac3.ObjectEncoder(ac3.ObjectConfig(), count)
    t = np.arange(frames * N) / RATE
    objects = np.array([0.25 * np.sin(2 * np.pi * hz * t) for hz in (300.0, 450.0, 675.0)], np.float32)
    decoder = ac3.Eac3Decoder()
    coded, reconstructed = [], []
    start = time.perf_counter()
    for f in range(frames):
        # Each object circles the room once over the whole signal.
        angle = 2 * np.pi * (f / frames + np.arange(count) / count)
        placement = [ac3.ObjectPlacement(position=ac3.Position(x=0.5 + 0.4 * np.sin(a), y=0.5 - 0.4 * np.cos(a)))
                     for a in angle]
        coded.append(encoder.encode_frame(np.ascontiguousarray(objects[:, f * N:(f + 1) * N]), placement))
    encode_seconds = time.perf_counter() - start
    start = time.perf_counter()
    for unit in coded:
        reconstructed.append(np.stack(decoder.decode_access_unit(unit).object_audio))
    decode_seconds = time.perf_counter() - start
    lag = encoder.latency.transform_samples  # objects come back this much later
    decoded = np.concatenate(reconstructed, axis=1)
    stream_bytes = sum(len(c) for c in coded)
    audio_seconds = frames * N / RATE
    print(f"{count} objects over a 5.1 bed at {ac3.ObjectConfig().bitrate_kbps} kbit/s: {stream_bytes} bytes, "
          f"object path delay {lag} samples")
    for i in range(count):
        print(f"  object {i}: SNR {snr_db(objects[i, N:-lag], decoded[i, N + lag:]):6.1f} dB")
    print(f"  encode: {audio_seconds / encode_seconds:.0f}x real time, "
          f"decode with reconstruction: {audio_seconds / decode_seconds:.0f}x real time")
    print_scan(coded)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=seconds_argument, default=4.0, help="0.1 to 60")
    parser.add_argument("--bitrate", type=bitrate_argument, default=448, help="kbit/s, one of A/52 Table 5.18")
    args = parser.parse_args()

    frames = int(round(args.seconds * RATE / N))
    signal = make_signal(frames)
    config = ac3.EncoderConfig(acmod=ac3.Acmod.k3_2, lfe=True, bitrate_kbps=args.bitrate)
    encoder = ac3.FrameEncoder(config)
    decoder = ac3.FrameDecoder()
    print(f"{frames} frames ({frames * N / RATE:.2f} s) of 3/2 + LFE at {args.bitrate} kbit/s, "
          f"{encoder.channel_count} channels")

    # Each frame is a C-contiguous float32 (6, 1536) block: no copy on the way in.
    blocks = [np.ascontiguousarray(signal[:, f * N:(f + 1) * N]) for f in range(frames)]
    start = time.perf_counter()
    coded = [encoder.encode_frame(block) for block in blocks]
    encode_seconds = time.perf_counter() - start

    # Decoding into one reused output array, then copied into place.
    decoded = np.empty_like(signal)
    out = np.empty((ac3.MAX_AC3_CHANNELS, N), np.float32)
    start = time.perf_counter()
    for f, syncframe in enumerate(coded):
        frame = decoder.decode_frame_into(syncframe, out)
        decoded[:, f * N:(f + 1) * N] = out
    decode_seconds = time.perf_counter() - start

    report(f"AC-3 3/2 + LFE at {args.bitrate} kbit/s", signal, decoded, frame.channel_labels, frames,
           encode_seconds, decode_seconds, coded)
    eac3_round_trip(signal, frames, 640)
    object_round_trip(frames)


if __name__ == "__main__":
    main()
