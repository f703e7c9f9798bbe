"""LatencyBudget, the read-only delay record."""

import pytest

import _kestrune as k

R = k.SampleRate

BUDGETS = [
    # frame, transform, lookahead, holdback -> total, repr, {rate: milliseconds}
    ((1536, 256, 0, 0), 1792,
     "LatencyBudget(frame=1536, transform=256, lookahead=0, holdback=0, total=1792)",
     {R.k48000: 37.333333333333336, R.k44100: 40.63492063492063, R.k32000: 56.0}),
    ((256, 256, 0, 0), 512,
     "LatencyBudget(frame=256, transform=256, lookahead=0, holdback=0, total=512)",
     {R.k48000: 10.666666666666666}),
    ((1536, 256, 0, 1536), 3328,
     "LatencyBudget(frame=1536, transform=256, lookahead=0, holdback=1536, total=3328)",
     {R.k16000: 208.0, R.k22050: 3328 * 1000.0 / 22050, R.k24000: 3328 * 1000.0 / 24000}),
    ((-10, 3, 0, 0), -7,
     "LatencyBudget(frame=-10, transform=3, lookahead=0, holdback=0, total=-7)",
     {R.k48000: -7 * 1000.0 / 48000}),
]


@pytest.mark.parametrize("fields, total, text, milliseconds", BUDGETS, ids=lambda v: str(v))
def test_budget(probe, fields, total, text, milliseconds):
    budget = probe.latency_budget(*fields)
    assert (budget.frame_samples, budget.transform_samples, budget.lookahead_samples,
            budget.holdback_samples) == fields
    assert budget.total_samples == total
    assert repr(budget) == text
    for rate, expected in milliseconds.items():
        assert budget.milliseconds(rate) == expected
        assert budget.milliseconds(sample_rate=rate) == expected


def test_total_wraps_as_32_bit_signed(probe):
    assert probe.latency_budget(2**31 - 1, 1, 0, 0).total_samples == -(2**31)


def test_python_cannot_construct_one():
    with pytest.raises(TypeError, match=r": No constructor defined!$"):
        k.LatencyBudget()


@pytest.mark.parametrize(
    "name",
    ["frame_samples", "transform_samples", "lookahead_samples", "holdback_samples",
     "total_samples"],
)
def test_properties_are_read_only(probe, name):
    with pytest.raises(AttributeError):
        setattr(probe.latency_budget(1536, 256, 0, 0), name, 1)


def test_milliseconds_takes_sample_rate_members_only(probe):
    budget = probe.latency_budget(1536, 256, 0, 0)
    with pytest.raises(TypeError):
        budget.milliseconds(0)
    with pytest.raises(ValueError, match=r"^SampleRate\(6\) is not a member of SampleRate$"):
        budget.milliseconds(R(6))


def test_docstrings():
    assert k.LatencyBudget.__doc__ == (
        "Algorithmic delay of an encode->decode chain, in samples at the coded rate. "
        "frame_samples is the encoder's input granularity; transform_samples is the MDCT/IMDCT "
        "overlap and the one term that is a sample-domain shift (decoded sample k is input sample "
        "k - transform_samples); lookahead_samples is input needed beyond the frame being coded "
        "(zero throughout this library); holdback_samples is the E-AC-3 \u00a73.7 decoder "
        "hold-back."
    )
    assert k.LatencyBudget.milliseconds.__doc__.endswith(
        "total_samples at the given coded rate, in milliseconds\n"
    )
