#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

// Text written into a buffer the caller owns, for code that must not allocate (the crash
// handler, an allocation-failure handler). What does not fit is cut off; the text stays
// zero-terminated.
class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        clear();
    }
    FixedText(const FixedText&) = delete;
    FixedText& operator=(const FixedText&) = delete;

    void clear() {
        size_ = 0;
        if (capacity_ > 0) {
            buffer_[0] = '\0';
        }
    }

    FixedText& append(std::string_view text) {
        for (char c : text) {
            if (size_ + 1 >= capacity_) {
                break;
            }
            buffer_[size_++] = c;
        }
        if (capacity_ > 0) {
            buffer_[size_] = '\0';
        }
        return *this;
    }

    FixedText& appendDecimal(std::uint64_t value) { return appendNumber(value, 10); }
    FixedText& appendSignedDecimal(std::int64_t value) {
        if (value < 0) {
            append("-");
            return appendNumber(0 - static_cast<std::uint64_t>(value), 10);
        }
        return appendNumber(static_cast<std::uint64_t>(value), 10);
    }
    // Upper-case hexadecimal without prefix or padding.
    FixedText& appendHex(std::uint64_t value) { return appendNumber(value, 16); }

    std::string_view view() const { return {buffer_, size_}; }
    const char* c_str() const { return buffer_; }
    bool empty() const { return size_ == 0; }

private:
    FixedText& appendNumber(std::uint64_t value, unsigned base) {
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0);
        char reversed[24];
        for (std::size_t i = 0; i < count; ++i) {
            reversed[i] = digits[count - 1 - i];
        }
        return append({reversed, count});
    }

    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace velmora
