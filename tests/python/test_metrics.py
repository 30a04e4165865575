"""OrderBookMetrics and OrderBookMetricsEntry as Python sees them: a table made
in Python has no rows, and its to_csv writes the caller's names as the header."""

import pytest

from tessaline import OrderBookMetrics, OrderBookMetricsEntry

ENTRY_FIELDS = ["best_ask", "best_bid", "mid_price", "best_volume_imbalance",
                "queue_imbalance", "volume_imbalance", "gap", "is_aggressor_ask"]


def test_metrics_entry_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        OrderBookMetricsEntry()
    members = [name for name in vars(OrderBookMetricsEntry) if not name.startswith("_")]
    assert members == ENTRY_FIELDS
    for name in ENTRY_FIELDS:
        prop = vars(OrderBookMetricsEntry)[name]
        assert prop.fset is None, f"{name} is read-only"
    assert "-> bool" in OrderBookMetricsEntry.is_aggressor_ask.fget.__doc__
    assert "-> float" in OrderBookMetricsEntry.gap.fget.__doc__


def test_table_members_signatures_and_docstrings():
    members = [name for name in vars(OrderBookMetrics) if not name.startswith("_")]
    assert members == ["to_csv", "entries"]
    assert "(self: tessaline.OrderBookMetrics, variables: list[str]) -> None" in OrderBookMetrics.__init__.__doc__
    assert OrderBookMetrics.to_csv.__doc__.endswith(
        "(self: tessaline.OrderBookMetrics, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None"
        "\n\nZapisuje metryki do pliku CSV\n")
    assert OrderBookMetrics.entries.__doc__ == "Lista wpisów OrderBookMetricsEntry"
    assert "list[tessaline.OrderBookMetricsEntry]" in OrderBookMetrics.entries.fget.__doc__


def test_a_table_made_in_python_has_no_rows_and_hides_its_names():
    table = OrderBookMetrics(variables=["bestAsk"])
    assert table.entries == []
    assert not hasattr(table, "variables")
    with pytest.raises(AttributeError):
        table.entries = []


@pytest.mark.parametrize("variables, header", [
    (["bestAsk"], "bestAsk\n"),
    (["gap", "bestAsk"], "gap,bestAsk\n"),
    (["gap", "no such name", "gap"], "gap,no such name,gap\n"),
    ([], "\n"),
    (("midPrice", "isAggressorAsk"), "midPrice,isAggressorAsk\n"),
])
def test_to_csv_writes_the_header_of_the_callers_names(tmp_path, capfd, variables, header):
    target = tmp_path / "m.csv"
    target.write_text("old content that must go\n" * 10)
    assert OrderBookMetrics(variables).to_csv(str(target)) is None
    assert target.read_text(encoding="utf-8") == header
    assert capfd.readouterr() == ("", "")


def test_to_csv_by_keyword(tmp_path):
    OrderBookMetrics(["gap"]).to_csv(path=str(tmp_path / "k.csv"))
    assert (tmp_path / "k.csv").read_text() == "gap\n"


@pytest.mark.parametrize("where", ["missing/dir/m.csv", ""])
def test_to_csv_reports_an_unopenable_path(tmp_path, capfd, where):
    path = str(tmp_path / where) if where else str(tmp_path)  # a missing directory, or a directory itself
    OrderBookMetrics(["gap"]).to_csv(path)
    assert capfd.readouterr() == ("", f"Nie można otworzyć pliku do zapisu: {path}\n")
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("bad", ["gap", None, [1]])
def test_table_needs_a_list_of_str(bad):
    with pytest.raises(TypeError):
        OrderBookMetrics(bad)
