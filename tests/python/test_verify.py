"""The verify submodule: trace objects and their CSV and JSON Lines export."""

import json
import sys

import numpy as np
import pytest

import _kestrune as k
from codec_signals import coded_stream, tones

V = k.verify
HEADER = "frame,substream,block,stream,kind,index,value\n"


def test_header():
    assert V.trace_csv_header() == HEADER
    assert len(HEADER) == 46
    assert V.trace_csv_header.__doc__.endswith(
        '"frame,substream,block,stream,kind,index,value\\n" - write once, before the first '
        "trace_to_csv row, for a self-describing file.\n"
    )


@pytest.mark.parametrize("cls", [V.FrameTrace, V.Eac3AccessUnitTrace], ids=lambda c: c.__name__)
@pytest.mark.parametrize("export", [V.trace_to_csv, V.trace_to_json_lines], ids=lambda f: f.__name__)
def test_an_empty_trace_exports_nothing(cls, export):
    assert export(cls(), 0) == ""
    assert export(trace=cls(), frame_index=2**64 - 1) == ""


def test_classes():
    assert V.FrameTrace.__module__ == V.__name__
    assert V.FrameTrace.__doc__.startswith("Caller-owned AC-3 decode trace. Pass to DecoderConfig(")
    assert V.Eac3AccessUnitTrace.__doc__.startswith("Caller-owned E-AC-3 decode trace")
    with pytest.raises(TypeError):
        V.FrameTrace(1)
    with pytest.raises(AttributeError):
        V.FrameTrace().rows = []


@pytest.mark.parametrize(
    "args",
    [(None, 0), ("trace", 0), (V.FrameTrace(), -1), (V.FrameTrace(), 2**64), (V.FrameTrace(), 1.0),
     (V.FrameTrace(), "1"), (V.FrameTrace(),)],
    ids=["None", "str", "negative", "2**64", "float", "str index", "no index"],
)
@pytest.mark.parametrize("export", [V.trace_to_csv, V.trace_to_json_lines], ids=lambda f: f.__name__)
def test_export_argument_refusals(export, args):
    with pytest.raises(TypeError):
        export(*args)


def test_overload_docstrings_in_order():
    csv = V.trace_to_csv.__doc__
    assert csv.index("One AC-3 frame's trace as CSV rows (no header - see trace_csv_header()).") < \
        csv.index("One E-AC-3 access unit's trace as CSV rows (no header - see trace_csv_header()).")
    jl = V.trace_to_json_lines.__doc__
    assert jl.index("One AC-3 frame's trace as JSON Lines - the same rows trace_to_csv writes, one "
                    "compact JSON object per line.") < \
        jl.index("One E-AC-3 access unit's trace as JSON Lines.")


# ---------------------------------------------------------------- traces filled by decoding


KINDS = ["exponent", "bap", "mask", "snr_offset"]


def rows(csv):
    return [line.split(",") for line in csv.splitlines()]


def test_a_decoder_fills_the_trace_of_its_configuration():
    frames, _ = coded_stream(acmod=k.Acmod.k3_2, lfe=True, bitrate=448)
    trace = V.FrameTrace()
    decoder = k.FrameDecoder(k.DecoderConfig(trace=trace))
    decoder.decode_frame(frames[0])
    csv = V.trace_to_csv(trace, 5)
    assert csv.endswith("\n") and "\r" not in csv
    table = rows(csv)
    assert all(len(r) == 7 and r[0] == "5" and r[1] == "0" for r in table)
    assert {r[4] for r in table} == set(KINDS)
    # Per block and stream: exponents, baps, 50 mask bands, one SNR offset, in that order.
    streams = {}
    for r in table:
        streams.setdefault((int(r[2]), int(r[3])), []).append((r[4], int(r[5])))
    assert {s for _, s in streams} == set(range(6))  # five channels and the LFE at least
    for entries in streams.values():
        kinds = [kind for kind, _ in entries]
        e, b = kinds.count("exponent"), kinds.count("bap")
        assert kinds == ["exponent"] * e + ["bap"] * b + ["mask"] * 50 + ["snr_offset"]
        assert [i for _, i in entries] == list(range(e)) + list(range(b)) + list(range(50)) + [0]
    assert V.trace_to_csv(trace, 5) == csv  # reading does not change it


def test_json_lines_match_the_csv_rows():
    frames, _ = coded_stream()
    trace = V.FrameTrace()
    k.FrameDecoder(k.DecoderConfig(trace=trace)).decode_frame(frames[1])
    csv_rows = rows(V.trace_to_csv(trace, 2**64 - 1))
    lines = V.trace_to_json_lines(trace=trace, frame_index=2**64 - 1).splitlines()
    assert len(lines) == len(csv_rows) > 0
    for line, row in zip(lines, csv_rows):
        assert " " not in line
        obj = json.loads(line)
        assert list(obj) == ["frame", "substream", "block", "stream", "kind", "index", "value"]
        assert [str(v) for v in obj.values()] == row
        assert line == ('{"frame":%s,"substream":%s,"block":%s,"stream":%s,"kind":"%s",'
                        '"index":%s,"value":%s}' % tuple(row))
    assert csv_rows[0][0] == "18446744073709551615"


def test_every_decode_refills_the_trace_and_decoders_share_it():
    frames, _ = coded_stream(frames=3)
    trace = V.FrameTrace()
    config = k.DecoderConfig(trace=trace)
    first = k.FrameDecoder(config)
    exports = []
    for frame in frames:
        first.decode_frame(frame)
        exports.append(V.trace_to_csv(trace, 0))
    assert len(set(exports)) == len(frames)
    second = k.FrameDecoder(config)  # writes into the same object
    second.decode_frame(frames[0])
    assert V.trace_to_csv(trace, 0) == exports[0]
    second.decode_frame_into(frames[1], np.zeros((6, 1536), np.float32))
    assert V.trace_to_csv(trace, 0) == exports[1]


def test_configurations_and_decoders_keep_their_traces_alive():
    trace = V.FrameTrace()
    eac3_trace = V.Eac3AccessUnitTrace()
    base = sys.getrefcount(trace), sys.getrefcount(eac3_trace)
    config = k.DecoderConfig(trace=trace, eac3_trace=eac3_trace)
    decoders = [k.FrameDecoder(config) for _ in range(3)]
    assert (sys.getrefcount(trace), sys.getrefcount(eac3_trace)) == (base[0] + 4, base[1] + 4)
    del config
    assert sys.getrefcount(trace) == base[0] + 3
    del decoders
    assert (sys.getrefcount(trace), sys.getrefcount(eac3_trace)) == base


def test_a_dropped_trace_stays_alive_for_its_decoder():
    frames, _ = coded_stream(frames=3)
    decoder = k.FrameDecoder(k.DecoderConfig(trace=V.FrameTrace()))
    for frame in frames:  # writes into a trace only the decoder still refers to
        decoder.decode_frame(frame)
    del decoder


def test_the_encoder_trace_matches_the_decoder_trace(probe):
    # The encoder fills the same exponents and baps as the decoder reads back;
    # the mask and SNR offset are the decoder's alone.
    for settings in (dict(acmod=k.Acmod.k3_2, lfe=True, bitrate_kbps=448, coupling=True),
                     dict(acmod=k.Acmod.kDualMono, dialnorm2=27)):
        config = k.EncoderConfig(**settings)
        channels = k.fullbw_channel_count(config.acmod) + int(config.lfe)
        signal = tones(channels, 3)
        encoded = probe.encode_traced(config, [signal[:, i * 1536:(i + 1) * 1536] for i in range(3)])
        trace = V.FrameTrace()
        decoder = k.FrameDecoder(k.DecoderConfig(trace=trace))
        for i, (frame, encoder_csv) in enumerate(encoded):
            decoder.decode_frame(frame)
            decoder_rows = [r for r in rows(V.trace_to_csv(trace, 0)) if r[4] in KINDS[:2]]
            encoder_rows = [r for r in rows(encoder_csv) if r[4] in KINDS[:2]]
            assert len(decoder_rows) > 1000
            assert encoder_rows == decoder_rows, f"{settings}, frame {i}"
