#pragma once
// One row of metrics, computed after one replayed event. Fields of metrics
// that were not selected keep their defaults.

namespace tessaline {

struct OrderBookMetricsEntry {
    double best_ask = 0.0;
    double best_bid = 0.0;
    double mid_price = 0.0;
    double best_volume_imbalance = 0.0;
    double queue_imbalance = 0.0;
    double volume_imbalance = 0.0;
    double gap = 0.0;
    bool is_aggressor_ask = false;
};

}  // namespace tessaline
