"""tessaline.check on the real recordings, each finding worked out again with pandas.

What the recordings hold (their README, and the pandas computation below):
update ids run without a break from the snapshot to the end in all three;
TimestampOfReceive steps back exactly once, at the first update row after the
2000 snapshot rows (rows received just before the snapshot stand after it);
trade ids neither repeat nor jump; the book is crossed or locked only inside
depth messages (their bids are applied before their asks), never at a
message's end. So no recording is clean, and the one finding is the clock step.
"""

import math

import numpy as np
import pandas as pd
import pytest

import tessaline

# Stated findings per recording. Inside-message crossed/locked counts are the
# README's (rows after which best bid > best ask, plus rows where they are equal).
STATED = {
    "spot_btcusdt_20240808.csv": dict(
        market="SPOT", symbol="BTCUSDT", steps_back=1, step_back_line=2002, id_breaks=0, trade_repeats=0,
        trade_jumps=0, crossed_at_end=0, crossed_inside=9361 + 311),
    "usd_m_futures_btcusdt_20240808.csv": dict(
        market="USD_M_FUTURES", symbol="BTCUSDT", steps_back=1, step_back_line=2002, id_breaks=0,
        trade_repeats=0, trade_jumps=0, crossed_at_end=0, crossed_inside=3878 + 370),
    "coin_m_futures_btcusd_perp_20240808.csv": dict(
        market="COIN_M_FUTURES", symbol="BTCUSD_PERP", steps_back=1, step_back_line=2002, id_breaks=0,
        trade_repeats=0, trade_jumps=0, crossed_at_end=0, crossed_inside=1837 + 148),
}


@pytest.fixture(scope="module", params=sorted(STATED))
def recording(request, recordings_dir):
    """The recording as it lies, gzip-compressed: the check reads it so."""
    name = request.param
    path = recordings_dir / (name + ".gz")
    if not path.exists():
        pytest.skip(f"{path.name} not present")
    return name, path


def pandas_findings(path) -> dict:
    """The same findings from a plain pandas reading of the file (pandas
    decompresses it by its suffix)."""
    frame = pd.read_csv(path, dtype={"Symbol": str}, keep_default_na=False, na_values={
        c: [""] for c in ("TimestampOfReceive", "EventTime", "FirstUpdateId", "FinalUpdateId",
                          "FinalUpdateIdInLastStream", "TradeId")})
    frame["line"] = np.arange(len(frame)) + 2  # the header is line 1; no comments or blank lines
    kind = frame["StreamType"]
    depth = kind == "DIFFERENCE_DEPTH_STREAM"
    trades = frame[kind == "TRADE_STREAM"]
    # A message starts where a depth row does not carry on the row before it.
    carries_on = (depth & depth.shift(fill_value=False)
                  & (frame["FirstUpdateId"] == frame["FirstUpdateId"].shift())
                  & (frame["FinalUpdateId"] == frame["FinalUpdateId"].shift()))
    starts = frame[depth & ~carries_on]
    finals = starts["FinalUpdateId"].to_numpy()[:-1]
    if (frame["Market"] == "SPOT").all():
        breaks = starts["FirstUpdateId"].to_numpy()[1:] != finals + 1
    else:
        breaks = starts["FinalUpdateIdInLastStream"].to_numpy()[1:] != finals
    receive = frame["TimestampOfReceive"]
    step = receive.diff()
    delays = np.sort(np.concatenate([
        (starts["TimestampOfReceive"] - starts["EventTime"]).to_numpy(),
        (trades["TimestampOfReceive"] - trades["EventTime"]).to_numpy()]).astype(np.int64))
    trade_step = trades["TradeId"].diff().dropna()
    return dict(
        snapshot_levels=int(kind.isin(["DEPTH_SNAPSHOT", "FINAL_DEPTH_SNAPSHOT"]).sum()),
        depth_update_rows=int(depth.sum()),
        depth_messages=len(starts),
        trades=len(trades),
        id_breaks=int(breaks.sum()),
        steps_back=int((step < 0).sum()),
        step_back_lines=frame.loc[step < 0, "line"].tolist(),
        largest_step_back=int(-step.min()),
        longest_silence=int(step.max()),
        longest_silence_line=int(frame.loc[step.idxmax(), "line"]),
        delay_min=int(delays[0]),
        delay_median=int(delays[math.ceil(len(delays) / 2) - 1]),
        delay_p99=int(delays[math.ceil(len(delays) * 0.99) - 1]),
        delay_max=int(delays[-1]),
        trade_repeats=int((trade_step <= 0).sum()),
        trade_jumps=int((trade_step > 1).sum()),
    )


def test_findings_of_the_real_recordings(recording):
    name, path = recording
    stated = STATED[name]
    expected = pandas_findings(path)
    # The stated findings are what pandas finds too.
    assert expected["id_breaks"] == stated["id_breaks"]
    assert expected["steps_back"] == stated["steps_back"]
    assert expected["step_back_lines"] == [stated["step_back_line"]]
    assert (expected["trade_repeats"], expected["trade_jumps"]) == (stated["trade_repeats"], stated["trade_jumps"])

    report = tessaline.check(path)
    assert report.bad_rows == 0 and report.stream_damage is None and not report.clean
    (symbol,) = report.symbols
    assert (symbol.market, symbol.symbol) == (stated["market"], stated["symbol"])
    assert (symbol.rows.snapshot_levels, symbol.rows.depth_update_rows, symbol.rows.depth_messages,
            symbol.rows.trades) == (expected["snapshot_levels"], expected["depth_update_rows"],
                                    expected["depth_messages"], expected["trades"])
    assert symbol.update_ids.breaks == expected["id_breaks"]
    assert symbol.snapshots.count == 1 and symbol.snapshots.lines == [2]
    assert symbol.snapshots.messages_before_first == 0
    t = symbol.time
    assert t.steps_back == expected["steps_back"]
    assert [e.line for e in t.step_back_examples] == expected["step_back_lines"]
    assert t.largest_step_back == expected["largest_step_back"]
    assert (t.longest_silence, t.longest_silence_line) == (expected["longest_silence"],
                                                           expected["longest_silence_line"])
    assert (t.delay_min, t.delay_median, t.delay_p99, t.delay_max) == (
        expected["delay_min"], expected["delay_median"], expected["delay_p99"], expected["delay_max"])
    assert (symbol.trades.repeats, symbol.trades.jumps) == (expected["trade_repeats"], expected["trade_jumps"])
    assert symbol.book.crossed_at_message_end == stated["crossed_at_end"]
    assert symbol.book.crossed_inside_message == stated["crossed_inside"]
    assert symbol.findings() == ["1 TimestampOfReceive steps back"]
