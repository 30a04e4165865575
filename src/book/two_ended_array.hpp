#pragma once
// A growable array of plain values with free room at both of its ends. An
// insertion or a removal moves the shorter of the two parts around its
// position, one place into the room on that part's side, so changes at
// either end cost constant time (amortised over the rare re-centring) and
// changes near one end cost as much as in a std::vector at that end.
//
// A book side needs this: the replay stores a side worst level first, so
// the frequent changes near the best price touch the array's end, while a
// depth snapshot lists its levels best first, each one worse than all
// before it, which lands every one of them at the array's front.
//
// An insertion never allocates: make_room() (which may throw) comes first,
// so that several arrays can be changed together or not at all.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

namespace tessaline {

template <class T>
class TwoEndedArray {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved with memmove");

public:
    TwoEndedArray() = default;
    TwoEndedArray(const TwoEndedArray& other) { *this = other; }
    TwoEndedArray& operator=(const TwoEndedArray& other) {
        if (this == &other) return *this;
        TwoEndedArray copy;
        if (other.size_ != 0) {
            copy.allocate_centred(other.capacity_, other.data(), other.size_);
        }
        *this = std::move(copy);
        return *this;
    }
    TwoEndedArray(TwoEndedArray&& other) noexcept { swap(other); }
    TwoEndedArray& operator=(TwoEndedArray&& other) noexcept {
        TwoEndedArray taken;
        taken.swap(other);
        swap(taken);
        return *this;
    }
    ~TwoEndedArray() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T* data() const noexcept { return storage_.get() + begin_; }
    T* data() noexcept { return storage_.get() + begin_; }
    const T& operator[](std::size_t index) const noexcept { return data()[index]; }
    T& operator[](std::size_t index) noexcept { return data()[index]; }
    std::span<const T> values() const noexcept { return {data(), size_}; }

    // Makes sure that the next insert() needs no memory: grows (by about
    // twice) when the free room falls below a quarter of the size. May throw
    // std::bad_alloc, leaving the array as it was.
    void make_room() {
        if (capacity_ - size_ >= min_free(size_)) return;
        allocate_centred(2 * size_ + kMinCapacity, data(), size_);
    }

    // Inserts `value` in front of the value at `index` (at the end when
    // `index` is size()). Requires a make_room() since the last insertion.
    void insert(std::size_t index, T value) noexcept {
        const std::size_t before = index;
        const std::size_t after = size_ - index;
        const bool into_front = before < after;
        if (into_front ? begin_ == 0 : begin_ + size_ == capacity_) recentre();
        T* const first = storage_.get() + begin_;
        if (into_front) {
            std::memmove(first - 1, first, before * sizeof(T));
            --begin_;
        } else {
            std::memmove(first + index + 1, first + index, after * sizeof(T));
        }
        storage_[begin_ + index] = value;
        ++size_;
    }

    void erase(std::size_t index) noexcept {
        const std::size_t before = index;
        const std::size_t after = size_ - index - 1;
        T* const first = storage_.get() + begin_;
        if (before < after) {
            std::memmove(first + 1, first, before * sizeof(T));
            ++begin_;
        } else {
            std::memmove(first + index, first + index + 1, after * sizeof(T));
        }
        --size_;
    }

private:
    static constexpr std::size_t kMinCapacity = 16;

    // With this much free room, centring the values leaves room at both ends.
    static constexpr std::size_t min_free(std::size_t size) noexcept { return size / 4 + 2; }

    // Room at one end has run out: split the free room evenly between the
    // two. make_room() has left at least min_free(size) of it, so the next
    // re-centring is at least size / 8 insertions away: the moves it costs
    // come to a constant a change.
    void recentre() noexcept {
        const std::size_t begin = (capacity_ - size_) / 2;
        std::memmove(storage_.get() + begin, storage_.get() + begin_, size_ * sizeof(T));
        begin_ = begin;
    }

    void allocate_centred(std::size_t capacity, const T* values, std::size_t size) {
        std::unique_ptr<T[]> storage(new T[capacity]);
        const std::size_t begin = (capacity - size) / 2;
        if (size != 0) std::memcpy(storage.get() + begin, values, size * sizeof(T));
        storage_ = std::move(storage);
        capacity_ = capacity;
        begin_ = begin;
    }

    void swap(TwoEndedArray& other) noexcept {
        std::swap(storage_, other.storage_);
        std::swap(capacity_, other.capacity_);
        std::swap(begin_, other.begin_);
        std::swap(size_, other.size_);
    }

    std::unique_ptr<T[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // index in storage_ of the first value
    std::size_t size_ = 0;
};

}  // namespace tessaline
