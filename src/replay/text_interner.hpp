#pragma once
// Stores each distinct text once and names it by a small number, so that a
// level can keep its text fields without an allocation of its own. The texts
// of a recording repeat row after row (stream, event type, symbol), so the
// text asked for last is checked before the table.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaline {

class TextInterner {
public:
    TextInterner() { texts_.emplace_back(); index_.emplace(std::string_view(texts_.front()), 0); }
    TextInterner(const TextInterner&) = delete;
    TextInterner& operator=(const TextInterner&) = delete;

    // The number of `text`; the empty text is 0.
    std::uint32_t intern(std::string_view text) {
        if (text == texts_[last_]) return last_;
        auto found = index_.find(text);
        if (found == index_.end()) {
            texts_.emplace_back(text);  // a deque never moves what it holds
            found = index_.emplace(std::string_view(texts_.back()), static_cast<std::uint32_t>(texts_.size() - 1))
                        .first;
        }
        last_ = found->second;
        return last_;
    }

    const std::string& text(std::uint32_t id) const noexcept { return texts_[id]; }

private:
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::uint32_t last_ = 0;
};

}  // namespace tessaline
