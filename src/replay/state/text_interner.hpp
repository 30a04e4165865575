#pragma once
// Stores each distinct text once and names it by a small number, so that a
// level can keep its text fields without an allocation of its own. The texts
// of a recording repeat row after row (stream, event type, symbol), so the
// text asked for last is checked before the table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaline {

class TextInterner {
public:
    TextInterner() {
        texts_.emplace_back();
        index_.emplace(std::string_view(texts_.front()), 0);
    }
    TextInterner(const TextInterner&) = delete;
    TextInterner& operator=(const TextInterner&) = delete;

    // The number of `text`; the empty text is 0.
    std::uint32_t intern(std::string_view text) {
        if (same_text(text, texts_[last_])) return last_;
        auto found = index_.find(text);
        if (found == index_.end()) {
            texts_.emplace_back(text);  // a deque never moves what it holds
            found =
                index_.emplace(std::string_view(texts_.back()), static_cast<std::uint32_t>(texts_.size() - 1)).first;
        }
        last_ = found->second;
        return last_;
    }

    const std::string& text(std::uint32_t id) const noexcept { return texts_[id]; }

    // Equality of two texts, comparing them a word at a time inline: the
    // texts checked against the last one are short, and nearly always equal.
    static bool same_text(std::string_view a, std::string_view b) noexcept {
        const std::size_t size = a.size();
        if (size != b.size()) return false;
        const char* const x = a.data();
        const char* const y = b.data();
        if (size >= 8) {
            for (std::size_t at = 0; at + 8 < size; at += 8) {
                if (word<std::uint64_t>(x + at) != word<std::uint64_t>(y + at)) return false;
            }
            return word<std::uint64_t>(x + size - 8) == word<std::uint64_t>(y + size - 8);
        }
        if (size >= 4) {
            return word<std::uint32_t>(x) == word<std::uint32_t>(y) &&
                   word<std::uint32_t>(x + size - 4) == word<std::uint32_t>(y + size - 4);
        }
        for (std::size_t at = 0; at < size; ++at) {
            if (x[at] != y[at]) return false;
        }
        return true;
    }

private:
    template <class Word>
    static Word word(const char* p) noexcept {
        Word value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }

    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::uint32_t last_ = 0;
};

}  // namespace tessaline
