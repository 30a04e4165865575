"""What Backtest and sweep share of a recording's terms: the contract's
defaults and the report of the days read."""

from __future__ import annotations

from typing import Any

from tessaline._replay import _reported


def contract_terms(contract: str | None, contract_size: float | None, market: str | None,
                   symbol: str | None) -> tuple[str, float]:
    """The contract (inverse for coin-margined futures unless given) and its
    size (required for an inverse contract, else 1 unless given)."""
    if contract is None:
        contract = "inverse" if market == "COIN_M_FUTURES" else "linear"
    if contract_size is None:
        if contract == "inverse":
            raise ValueError(
                "contract_size (the quote value of one contract) is required for an inverse contract "
                f"({market} {symbol})"
            )
        contract_size = 1.0
    return contract, contract_size


def report_days(source: Any, reported: int, stacklevel: int) -> int:
    """Warns of the rows that did not decode (and raises for a day of which
    none decodes) of the days `source` has read after the first `reported`,
    as replay does; returns how many days are reported now. `stacklevel`:
    what warnings.warn called here would take to name the user's line."""
    while reported < source.days_read:
        path, load = source.day_report(reported)
        reported += 1
        _reported(path, load, "warn", stacklevel=stacklevel + 1)
    return reported
