"""Heavy compression from Python: DecoderConfig(heavy_compression=True) plays a stream coded with
HeavyConfig with its dialogue at the target and no sample over the ceiling, whatever the dialnorm."""

import numpy as np
import pytest

import _kestrune as k

N = k.SAMPLES_PER_FRAME
A = k.Acmod
FRAMES = 8
HEAVY = k.HeavyConfig()  # dialogue target -20 dBFS, ceiling -0.5 dBFS
T = np.arange(FRAMES * N) / 48000
LAYOUTS = [(A.k2_0, False, 192), (A.k3_2, True, 448)]


def programme(acmod, lfe, signal, everywhere, dialnorm):
    """Dialogue (a 1 kHz tone peaking at -dialnorm dBFS) in the centre or the left, or loud
    programme (a 1 kHz tone at 0.7, or a chord at 0.99 in every channel) in a surround or the left."""
    nf = k.fullbw_channel_count(acmod)
    x = np.zeros((nf + lfe, len(T)))
    solo = (1 if acmod == A.k3_2 else 0) if signal == "dialogue" else (3 if acmod == A.k3_2 else 0)
    for ch in range(nf) if everywhere else [solo]:
        if signal == "chord":
            v = sum(np.sin(2 * np.pi * (110 + 37 * ch) * (j + 1.5) * T + ch + j) / (j + 1) for j in range(4))
            x[ch] = 0.99 * v / np.max(np.abs(v))
        else:
            x[ch] = np.sin(2 * np.pi * 1000 * T) * (10 ** (-dialnorm / 20) if signal == "dialogue" else 0.7)
    return x.astype(np.float32)


def decoded(eac3, acmod, lfe, kbps, dialnorm, x):
    config = k.DecoderConfig(heavy_compression=True)
    if eac3:
        encoder = k.eac3.FrameEncoder(k.eac3.FrameConfig(acmod=acmod, lfe=lfe, bitrate_kbps=kbps, dialnorm=dialnorm,
                                                         heavy=HEAVY))
        decoder = k.Eac3Decoder(config)
        units = [decoder.decode_access_unit(encoder.encode_frame(x[:, f * N:(f + 1) * N])) for f in range(FRAMES)]
        return np.hstack([np.array(u.channels) for u in units])
    encoder = k.FrameEncoder(k.EncoderConfig(acmod=acmod, lfe=lfe, bitrate_kbps=kbps, dialnorm=dialnorm, heavy=HEAVY))
    decoder = k.FrameDecoder(config)
    return np.hstack([np.array(decoder.decode_frame(encoder.encode_frame(x[:, f * N:(f + 1) * N])).channels)
                      for f in range(FRAMES)])


def peak_dbfs(y):
    return 20 * np.log10(np.max(np.abs(y)))


@pytest.mark.parametrize("eac3", [False, True], ids=["AC-3", "E-AC-3"])
@pytest.mark.parametrize("acmod, lfe, kbps", LAYOUTS, ids=["2/0", "3/2+LFE"])
@pytest.mark.parametrize("dialnorm", [31, 24, 11])
def test_dialogue_at_the_target_and_peaks_under_the_ceiling(eac3, acmod, lfe, kbps, dialnorm):
    for everywhere in (False, True):
        y = decoded(eac3, acmod, lfe, kbps, dialnorm, programme(acmod, lfe, "dialogue", everywhere, dialnorm))
        assert abs(peak_dbfs(y[:, N:]) - HEAVY.dialogue_target_dbfs) < 1.0, everywhere  # after the first frame
    for signal, everywhere in [("tone", False), ("tone", True), ("chord", True)]:
        y = decoded(eac3, acmod, lfe, kbps, dialnorm, programme(acmod, lfe, signal, everywhere, dialnorm))
        # The words are measured on the input, so the coding error adds to the decoded peak: at most
        # 0.13 dB here, where the chord starts at full scale out of silence (E-AC-3 3/2+LFE).
        assert peak_dbfs(y) <= HEAVY.peak_ceiling_dbfs + 0.2, (signal, everywhere)


def test_heavy_compression_switches_the_dialogue_normalisation_with_it():
    # A stream with no compr words at dialnorm 21: the switch plays it 10 dB down, as RF mode does.
    x = programme(A.k2_0, False, "dialogue", True, 21)
    encoder = k.FrameEncoder(k.EncoderConfig(dialnorm=21))
    frames = [encoder.encode_frame(x[:, f * N:(f + 1) * N]) for f in range(2)]
    config = k.DecoderConfig(heavy_compression=True)
    plain, heavy = k.FrameDecoder(), k.FrameDecoder(config)
    for frame in frames:
        a, b = np.array(plain.decode_frame(frame).channels), np.array(heavy.decode_frame(frame).channels)
    np.testing.assert_allclose(b, a * 10 ** (-10 / 20), rtol=1e-5, atol=1e-9)
    config.heavy_compression = False
    np.testing.assert_array_equal(np.array(k.FrameDecoder(config).decode_frame(frames[1]).channels),
                                  np.array(k.FrameDecoder().decode_frame(frames[1]).channels))
    assert "dialogue normalisation" in k.DecoderConfig.__doc__ and "drc_scale" in k.DecoderConfig.__doc__
