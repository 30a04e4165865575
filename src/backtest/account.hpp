#pragma once
// The strategy's money: position, balance, fees and funding, for linear
// contracts (value = |q|·p·c, in the quote) and inverse ones (value =
// |q|·c/p, in the coin). q is signed (+ buy, − sell), p the real price, c
// the contract size, r the fee rate (negative: a rebate).

#include <cmath>
#include <cstdint>

namespace tessaline::backtest {

enum class Contract : std::uint8_t { Linear, Inverse };

struct AccountTerms {
    Contract contract = Contract::Linear;
    double contract_size = 1.0;
    double maker_fee = 0.0;
    double taker_fee = 0.0;
    double initial_balance = 0.0;
};

// What a position pays at a funding time at `rate`, marked at `mark`.
inline double funding_payment(const AccountTerms& terms, double position, double mark, double rate) noexcept {
    const double c = terms.contract_size;
    return terms.contract == Contract::Linear ? position * mark * c * rate : position * c / mark * rate;
}

struct Account {
    double position = 0.0;  // contracts, signed
    double balance = 0.0;
    double fees = 0.0;
    double funding = 0.0;  // paid (negative: received)
    double traded_quantity = 0.0;
    double traded_value = 0.0;

    explicit Account(double initial_balance = 0.0) : balance(initial_balance) {}

    // Books a fill of signed quantity `q` at `price`; returns its fee.
    double fill(const AccountTerms& terms, double q, double price, bool maker) noexcept {
        const double rate = maker ? terms.maker_fee : terms.taker_fee;
        const double c = terms.contract_size;
        double value = 0.0;
        if (terms.contract == Contract::Linear) {
            value = std::abs(q) * price * c;
            balance -= q * price * c + value * rate;
        } else {
            value = std::abs(q) * c / price;
            balance += q * c / price - value * rate;
        }
        const double fee = value * rate;
        fees += fee;
        position += q;
        traded_quantity += std::abs(q);
        traded_value += value;
        return fee;
    }

    void pay_funding(double payment) noexcept {
        balance -= payment;
        funding += payment;
    }

    double equity(const AccountTerms& terms, double mid) const noexcept {
        if (position == 0.0) return balance;
        return terms.contract == Contract::Linear ? balance + position * mid * terms.contract_size
                                                  : balance - position * terms.contract_size / mid;
    }
};

}  // namespace tessaline::backtest
