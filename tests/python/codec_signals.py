"""Test signals and coded streams shared by the codec tests."""

import functools

import numpy as np

import _kestrune as k

N = k.SAMPLES_PER_FRAME
RATES = {k.SampleRate.k48000: 48000, k.SampleRate.k44100: 44100, k.SampleRate.k32000: 32000}


def tones(channels, frames, rate=48000, amplitude=0.3, seed=1):
    """(channels, frames * 1536) float32: a tone per channel plus a little noise."""
    t = np.arange(frames * N) / rate
    rng = np.random.default_rng(seed)
    rows = [amplitude * np.sin(2 * np.pi * (220.0 + 110.0 * c) * t)
            + 0.01 * rng.standard_normal(t.size) for c in range(channels)]
    return np.array(rows, dtype=np.float32)


def frame_of(signal, f):
    """Frame f of a signal as a C-contiguous (channels, 1536) float32 array."""
    return np.ascontiguousarray(signal[:, f * N:(f + 1) * N])


def encode(config, signal):
    """Every frame of `signal` through one new encoder."""
    encoder = k.FrameEncoder(config)
    return [encoder.encode_frame(frame_of(signal, f)) for f in range(signal.shape[1] // N)]


@functools.lru_cache(maxsize=None)
def coded_stream(acmod=k.Acmod.k2_0, lfe=False, frames=4, bitrate=192, **extra):
    """A short coded stream as a tuple of syncframes, with the signal it codes."""
    config = k.EncoderConfig(acmod=acmod, lfe=lfe, bitrate_kbps=bitrate, **extra)
    channels = k.fullbw_channel_count(acmod) + int(lfe)
    signal = tones(channels, frames)
    return tuple(encode(config, signal)), signal


def decode_all(frames, config=None):
    decoder = k.FrameDecoder() if config is None else k.FrameDecoder(config)
    return [decoder.decode_frame(f) for f in frames]
