/*
 * Pairs text names with settings members and enum values, through one overload of fields_of or
 * enum_names per type. The std::type_identity argument is an empty tag that only selects the
 * overload, so no object of the type is needed. The tables follow the nesting of the structs:
 * backtest and sweep settings hold MatchingTerms, which holds AccountTerms. They state no ranges;
 * check_terms and the sweep's own checks look at the finished structs.
 */
#pragma once
// The simulations' settings as a caller gives them: the field tables of the
// settings structs (common/field_table.hpp) and the texts of their options
// (common/enum_names.hpp). The package builds these structs itself, field
// by field under these names.

#include <array>
#include <type_traits>

#include "backtest/account.hpp"
#include "backtest/backtest.hpp"
#include "backtest/market_walk.hpp"
#include "backtest/order.hpp"
#include "backtest/queue_model.hpp"
#include "backtest/strategy_state.hpp"
#include "backtest/sweep.hpp"
#include "common/enum_names.hpp"
#include "common/field_table.hpp"

namespace tessaline::backtest {

inline constexpr auto enum_names(std::type_identity<Contract>) {
    return std::to_array<EnumName<Contract>>({{"linear", Contract::Linear}, {"inverse", Contract::Inverse}});
}

// With partial_fills on, GTC rests what it could not take, IOC lets that part expire, and FOK
// expires whole unless the book can fill all of it. GTX expires if it would take on arrival.
inline constexpr auto enum_names(std::type_identity<TimeInForce>) {
    return std::to_array<EnumName<TimeInForce>>(
        {{"GTC", TimeInForce::GTC}, {"GTX", TimeInForce::GTX}, {"IOC", TimeInForce::IOC}, {"FOK", TimeInForce::FOK}});
}

inline constexpr auto enum_names(std::type_identity<QueueModel::Kind>) {
    using K = QueueModel::Kind;
    return std::to_array<EnumName<K>>({{"risk_averse", K::RiskAverse}, {"power", K::Power}, {"log", K::Log}});
}

// The choice fixes how many reference_values a sweep accepts: none for mid, one per step for
// per_step, and steps times strategies for per_strategy, so 3 strategies over 100 steps need 300,
// each strategy's steps together.
inline constexpr auto enum_names(std::type_identity<SweepSettings::Reference>) {
    using R = SweepSettings::Reference;
    return std::to_array<EnumName<R>>({{"mid", R::Mid}, {"per_step", R::PerStep}, {"per_strategy", R::PerStrategy}});
}

inline auto fields_of(std::type_identity<AccountTerms>) {
    using A = AccountTerms;
    return field_table<A>("_AccountTerms", "The contract and the money of a strategy's account.",
                          field("contract", &A::contract), field("contract_size", &A::contract_size),
                          field("maker_fee", &A::maker_fee), field("taker_fee", &A::taker_fee),
                          field("initial_balance", &A::initial_balance));
}

inline auto fields_of(std::type_identity<MatchingTerms>) {
    using M = MatchingTerms;
    return field_table<M>("_MatchingTerms", "The instrument's units, the account and the order latencies.",
                          field("tick_size", &M::tick_size), field("lot_size", &M::lot_size),
                          field("account", &M::account), field("partial_fills", &M::partial_fills),
                          field("entry_latency", &M::entry_latency), field("response_latency", &M::response_latency));
}

inline auto fields_of(std::type_identity<QueueModel>) {
    using Q = QueueModel;
    return field_table<Q>("_QueueModel", "How the queue in front of a resting order is estimated.",
                          field("kind", &Q::kind), field("exponent", &Q::exponent), field("norm", &Q::norm));
}

inline auto fields_of(std::type_identity<FundingRate>) {
    using F = FundingRate;
    return field_table<F>("_FundingRate", "A funding rate and its exchange time.", field("time", &F::time),
                          field("rate", &F::rate));
}

inline auto fields_of(std::type_identity<QuoteParameters>) {
    using Q = QuoteParameters;
    return field_table<Q>("_QuoteParameters", "One quoting schedule's parameters (instrument units).",
                          field("bid_offset", &Q::bid_offset), field("ask_offset", &Q::ask_offset),
                          field("qty", &Q::qty), field("skew", &Q::skew), field("max_position", &Q::max_position));
}

inline auto fields_of(std::type_identity<BacktestSettings>) {
    using B = BacktestSettings;
    return field_table<B>("_BacktestSettings", "One strategy's simulation: terms, queue model and funding.",
                          field("terms", &B::terms), field("queue", &B::queue), field("funding", &B::funding));
}

// Each strategy runs once under each queue model, so 3 strategies and 2 queues make 6 result rows,
// with a strategy's rows side by side.
inline auto fields_of(std::type_identity<SweepSettings>) {
    using S = SweepSettings;
    return field_table<S>("_SweepSettings", "Many quoting strategies over one walk.", field("terms", &S::terms),
                          field("funding", &S::funding), field("strategies", &S::strategies),
                          field("queues", &S::queues), field("every", &S::every), field("reference", &S::reference),
                          field("reference_values", &S::reference_values), field("steps", &S::steps),
                          field("keep_records", &S::keep_records), field("keep_fills", &S::keep_fills));
}

}  // namespace tessaline::backtest
