#include "http/http_request_buffer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

std::size_t unitsFor(std::size_t bytes) {
    return bytes / sizeof(std::uint64_t) + 1;
}

}  // namespace

bool HttpRequestBuffer::write(const void* data, std::size_t n) {
    Callback notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* source = static_cast<const std::uint8_t*>(data);
        if (ringCapacity_ == 0) {
            std::size_t needed = writePosition_ + n;
            if (needed > getStorageSizeLocked()) {
                storage_.resize(unitsFor(std::max(needed, 2 * getStorageSizeLocked())));
            }
            if (n > 0) {
                std::memcpy(bytes() + writePosition_, source, n);
            }
            writePosition_ += n;
        } else {
            if (free_ < n) {
                pendingWrite_ = n;
                return false;
            }
            std::size_t first = std::min(n, ringCapacity_ - writePosition_);
            std::memcpy(bytes() + writePosition_, source, first);
            std::memcpy(bytes(), source + first, n - first);
            writePosition_ = (writePosition_ + n) % ringCapacity_;
            free_ -= n;
        }
        if (unread_ == 0 && n > 0) {
            notify = dataAvailable_;
        }
        unread_ += n;
        totalWritten_ += n;
    }
    if (notify) {
        notify();
    }
    return true;
}

std::size_t HttpRequestBuffer::read(const std::uint8_t** data, std::size_t max) {
    std::lock_guard<std::mutex> lock(mutex_);
    *data = nullptr;
    if (unread_ == 0) {
        return 0;
    }
    std::size_t n = unread_;
    if (ringCapacity_ != 0) {
        n = std::min(n, ringCapacity_ - readPosition_);
    }
    if (max != 0) {
        n = std::min(n, max);
    }
    *data = bytes() + readPosition_;
    readPosition_ += n;
    if (ringCapacity_ != 0) {
        readPosition_ %= ringCapacity_;
    }
    unread_ -= n;
    totalRead_ += n;
    return n;
}

void HttpRequestBuffer::release(std::size_t n) {
    Callback notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ringCapacity_ == 0) {
            return;
        }
        free_ += std::min(n, heldLocked());
        if (pendingWrite_ != 0 && spaceAvailable_ && free_ >= pendingWrite_) {
            pendingWrite_ = 0;
            notify = spaceAvailable_;
        }
    }
    if (notify) {
        notify();
    }
}

void HttpRequestBuffer::unread(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ringCapacity_ == 0) {
        n = std::min(n, readPosition_);
        readPosition_ -= n;
    } else {
        n = std::min(n, heldLocked());
        readPosition_ = (readPosition_ + ringCapacity_ - n) % ringCapacity_;
    }
    unread_ += n;
    totalRead_ -= n;
}

std::size_t HttpRequestBuffer::getSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unread_;
}

std::uint64_t HttpRequestBuffer::getTotalWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalWritten_;
}

std::uint64_t HttpRequestBuffer::getTotalRead() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalRead_;
}

std::size_t HttpRequestBuffer::getFreeSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_;
}

std::size_t HttpRequestBuffer::getPendingWrite() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingWrite_;
}

std::size_t HttpRequestBuffer::getRingCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ringCapacity_;
}

std::size_t HttpRequestBuffer::getStorageSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getStorageSizeLocked();
}

void HttpRequestBuffer::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    resetLocked();
}

void HttpRequestBuffer::setExpectedSize(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    expectedSize_ = n;
    resetLocked();
}

std::size_t HttpRequestBuffer::getExpectedSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return expectedSize_;
}

void HttpRequestBuffer::setRingCapacity(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    ringCapacity_ = n;
    resetLocked();
}

void HttpRequestBuffer::setSpaceAvailableCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    spaceAvailable_ = std::move(callback);
}

void HttpRequestBuffer::setDataAvailableCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    dataAvailable_ = std::move(callback);
}

void HttpRequestBuffer::resetLocked() {
    std::size_t capacity = ringCapacity_ != 0 ? ringCapacity_ : std::min(expectedSize_, kMaxPresize);
    // Shrinks as well, so that one large body does not pin its memory for the next use.
    storage_.assign(unitsFor(capacity), 0);
    storage_.shrink_to_fit();
    free_ = ringCapacity_;
    unread_ = 0;
    writePosition_ = 0;
    readPosition_ = 0;
    totalWritten_ = 0;
    totalRead_ = 0;
    pendingWrite_ = 0;
}

}  // namespace velmora
