"""Codec objects used from several threads at once: separate objects code as
they do alone, and a shared object serves one call at a time."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, frame_of, tones

THREADS = 8
FRAMES = 6
CONFIGS = [dict(acmod=k.Acmod.k2_0), dict(acmod=k.Acmod.k3_2, lfe=True, bitrate_kbps=448),
           dict(acmod=k.Acmod.k1_0, bitrate_kbps=96, coupling=True),
           dict(acmod=k.Acmod.k2_2, drc=k.Profile(), heavy=k.HeavyConfig())]


def round_trip(settings, signal):
    encoder = k.FrameEncoder(k.EncoderConfig(**settings))
    decoder = k.FrameDecoder()
    coded, pcm = [], []
    for f in range(signal.shape[1] // N):
        frame = encoder.encode_frame(frame_of(signal, f))
        coded.append(frame)
        pcm.append(np.stack(decoder.decode_frame(frame).channels))
    return coded, np.concatenate(pcm, axis=1)


def run_together(jobs):
    """Runs the callables on their own threads, released at once; returns their results."""
    start = threading.Barrier(len(jobs))

    def run(job):
        start.wait()
        return job()

    with ThreadPoolExecutor(len(jobs)) as pool:
        return [f.result() for f in [pool.submit(run, job) for job in jobs]]


def test_separate_objects_on_many_threads_code_as_one_thread_does():
    cases = []
    for i in range(THREADS):
        settings = CONFIGS[i % len(CONFIGS)]
        channels = k.fullbw_channel_count(settings["acmod"]) + int(settings.get("lfe", False))
        cases.append((settings, tones(channels, FRAMES, seed=i)))
    alone = [round_trip(s, x) for s, x in cases]
    together = run_together([lambda s=s, x=x: round_trip(s, x) for s, x in cases])
    for (coded_a, pcm_a), (coded_b, pcm_b) in zip(alone, together):
        assert coded_a == coded_b
        np.testing.assert_array_equal(pcm_a, pcm_b)


def test_a_shared_encoder_serves_one_call_at_a_time():
    # Every call codes the same frame, so the stream depends only on how many
    # calls came before: two threads sharing the encoder must produce, between
    # them, exactly the frames one thread produces with the same number of calls.
    frame = frame_of(tones(2, 1), 0)
    calls = 40
    single = k.FrameEncoder(k.EncoderConfig())
    expected = sorted(single.encode_frame(frame) for _ in range(2 * calls))
    shared = k.FrameEncoder(k.EncoderConfig())
    results = run_together([lambda: [shared.encode_frame(frame) for _ in range(calls)]] * 2)
    assert sorted(results[0] + results[1]) == expected


def test_a_shared_decoder_serves_one_call_at_a_time():
    frame = k.FrameEncoder(k.EncoderConfig()).encode_frame(frame_of(tones(2, 1), 0))
    calls = 40
    single = k.FrameDecoder()
    expected = sorted(np.stack(single.decode_frame(frame).channels).tobytes()
                      for _ in range(2 * calls))
    shared = k.FrameDecoder()
    out = [np.zeros((6, N), np.float32) for _ in range(2)]

    def decode(i):
        pcm = []
        for c in range(calls):
            if c % 2:
                pcm.append(np.stack(shared.decode_frame(frame).channels).tobytes())
            else:
                shared.decode_frame_into(frame, out[i])
                pcm.append(out[i][:2].tobytes())
        return pcm

    results = run_together([lambda: decode(0), lambda: decode(1)])
    assert sorted(results[0] + results[1]) == expected


def test_an_export_never_sees_a_trace_half_written():
    signal = tones(2, FRAMES)
    encoder = k.FrameEncoder(k.EncoderConfig())
    frames = [encoder.encode_frame(frame_of(signal, f)) for f in range(FRAMES)]
    trace = k.verify.FrameTrace()
    reference = k.FrameDecoder(k.DecoderConfig(trace=trace))
    complete = set()
    for frame in frames:
        reference.decode_frame(frame)
        complete.add(k.verify.trace_to_csv(trace, 0))

    decoders = [k.FrameDecoder(k.DecoderConfig(trace=trace)) for _ in range(2)]
    done = threading.Event()

    def decode(decoder):
        for _ in range(5):
            for frame in frames:
                decoder.decode_frame(frame)
        return None

    def export():
        seen = []
        while not done.is_set():
            seen.append(k.verify.trace_to_csv(trace, 0))
        return seen

    with ThreadPoolExecutor(3) as pool:
        exporting = pool.submit(export)
        decoding = [pool.submit(decode, d) for d in decoders]
        for d in decoding:
            d.result()
        done.set()
        seen = exporting.result()
    assert seen
    assert set(seen) <= complete


# ------------------------------------------------ waiting for a busy object

HOLD = 1.0  # seconds a held trace lock keeps a call waiting


def waits_and_stalls(call):
    """Runs `call` on a thread of its own while this thread wakes every 5 ms.
    Returns how long the call took and the longest this thread went without
    running meanwhile."""
    took = []

    def timed():
        start = time.perf_counter()
        call()
        took.append(time.perf_counter() - start)

    worker = threading.Thread(target=timed)
    longest, last = 0.0, time.perf_counter()
    worker.start()
    while True:
        time.sleep(0.005)
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
        if not worker.is_alive():
            break
    worker.join()
    return took[0], longest


def export_of_a_held_trace(probe, make_trace, export):
    trace = make_trace()
    holder = probe.hold_trace_lock(trace, HOLD)
    return (lambda: export(trace, 0)), holder.join


def latency_of_a_decoder_held_by_its_decode(probe):
    # The decode writes into a trace whose lock another thread holds: it waits
    # there, holding its decoder, as a long decode would.
    frame = k.eac3.FrameEncoder(k.eac3.FrameConfig()).encode_frame(frame_of(tones(2, 1), 0))
    trace = k.verify.Eac3AccessUnitTrace()
    decoder = k.Eac3Decoder(k.DecoderConfig(eac3_trace=trace))
    holder = probe.hold_trace_lock(trace, HOLD)
    decoding = threading.Thread(target=decoder.decode_access_unit, args=(frame,))
    decoding.start()
    time.sleep(0.2)

    def finish():
        decoding.join()
        holder.join()

    return (lambda: decoder.latency_samples), finish


WAITS = [
    ("trace_to_csv", lambda probe: export_of_a_held_trace(probe, k.verify.FrameTrace, k.verify.trace_to_csv)),
    ("trace_to_json_lines", lambda probe: export_of_a_held_trace(
        probe, k.verify.Eac3AccessUnitTrace, k.verify.trace_to_json_lines)),
    ("Eac3Decoder.latency_samples", latency_of_a_decoder_held_by_its_decode),
]


@pytest.mark.parametrize("kind, setup", WAITS, ids=[w[0] for w in WAITS])
def test_waiting_for_a_busy_object_lets_other_threads_run(probe, kind, setup):
    call, finish = setup(probe)
    try:
        took, stalled = waits_and_stalls(call)
    finally:
        finish()
    assert took > HOLD / 2  # the call did wait for the other thread
    assert stalled < HOLD / 4  # and this thread ran meanwhile
