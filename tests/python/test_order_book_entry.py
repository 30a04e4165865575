"""OrderBookEntry: defaults, property types, printed form and flat listings."""

import math

import pytest

from tessaline import OrderBookEntry

FIELDS = [
    ("timestamp_of_receive", int, 0),
    ("stream", str, ""),
    ("event_type", str, ""),
    ("event_time", int, 0),
    ("transaction_time", int, 0),
    ("symbol", str, ""),
    ("first_update_id", int, 0),
    ("final_update_id", int, 0),
    ("final_update_id_in_last_stream", int, 0),
    ("is_ask", bool, False),
    ("price", float, 0.0),
    ("quantity", float, 0.0),
    ("ps_unknown_field", str, ""),
]
NAMES = [name for name, _, _ in FIELDS]


def test_new_entry_holds_defaults_with_python_types():
    entry = OrderBookEntry()
    for name, kind, default in FIELDS:
        value = getattr(entry, name)
        assert type(value) is kind, name
        assert value == default, name


@pytest.mark.parametrize("name, value", [
    ("timestamp_of_receive", 2**63 - 1),
    ("event_time", -(2**63)),
    ("stream", "btcusdt@depth@100ms"),
    ("symbol", "zażółć"),
    ("is_ask", True),
    ("price", 61837.63),
    ("quantity", 7),  # an int converts to float
])
def test_properties_round_trip(name, value):
    entry = OrderBookEntry()
    setattr(entry, name, value)
    assert getattr(entry, name) == value


@pytest.mark.parametrize("name, value", [
    ("event_time", 1.5),          # an integer field refuses a float
    ("event_time", 2**63),        # out of signed 64-bit range
    ("first_update_id", "1"),
    ("price", "1.5"),
    ("symbol", 5),
])
def test_bad_assignments_raise_type_error_and_keep_the_value(name, value):
    entry = OrderBookEntry()
    before = getattr(entry, name)
    with pytest.raises(TypeError):
        setattr(entry, name, value)
    assert getattr(entry, name) == before


def test_unknown_attribute_cannot_be_set():
    with pytest.raises(AttributeError):
        OrderBookEntry().colour = "red"


@pytest.mark.parametrize("price, quantity, is_ask, text", [
    (0.0, 0.0, False, "<OrderBookEntry price=0 qty=0 is_ask=0>"),
    (27123.45, 0.003, True, "<OrderBookEntry price=27123.5 qty=0.003 is_ask=1>"),
    (1234567.0, 100.0, False, "<OrderBookEntry price=1.23457e+06 qty=100 is_ask=0>"),
    (0.0000001, -2.5, False, "<OrderBookEntry price=1e-07 qty=-2.5 is_ask=0>"),
    (math.nan, math.inf, True, "<OrderBookEntry price=nan qty=inf is_ask=1>"),
    (-math.inf, -0.0, False, "<OrderBookEntry price=-inf qty=-0 is_ask=0>"),
])
def test_repr(price, quantity, is_ask, text):
    entry = OrderBookEntry()
    entry.price, entry.quantity, entry.is_ask = price, quantity, is_ask
    assert repr(entry) == text
    assert str(entry) == text
    assert repr([entry]) == f"[{text}]"


def test_to_list_of_default_entry():
    values = OrderBookEntry().to_list()
    assert values == [0, "", "", 0, 0, "", 0, 0, 0, 0, 0.0, 0.0, ""]
    assert [type(v) for v in values] == [int, str, str, int, int, str, int, int, int, int, float, float, str]


def test_to_list_pairs_with_field_names():
    entry = OrderBookEntry()
    for i, (name, kind, _) in enumerate(FIELDS):
        setattr(entry, name, True if kind is bool else kind(i + 1) if kind is not str else f"t{i}")
    pairs = dict(zip(entry.field_names, entry.to_list()))
    assert list(pairs) == NAMES
    for name in NAMES:
        expected = getattr(entry, name)
        assert pairs[name] == (int(expected) if isinstance(expected, bool) else expected)
    assert type(pairs["is_ask"]) is int


def test_field_names_is_an_instance_property():
    assert isinstance(OrderBookEntry.field_names, property)
    names = OrderBookEntry().field_names
    assert names == NAMES
    assert names is not OrderBookEntry().field_names
