/*
 * Implements the response buffer in two modes that share one set of counters. Growing mode appends
 * every write to a vector (or to mapped storage), and read() only advances a position. Ring mode
 * copies writes into a fixed vector that wraps around, and tracks free, unread and held room.
 * Every method locks the mutex; write() and release() copy their callback under the lock and call
 * it after unlocking, so a callback may call back into the buffer. Every mode and size setter ends
 * in resetLocked(), which drops the current body and prepares storage for the next one.
 */
#include "http/http_request_buffer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

bool HttpRequestBuffer::write(const void* data, std::size_t n) {
    Callback notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* source = static_cast<const std::uint8_t*>(data);
        // Growing mode never fails, and the write position always equals the number of bytes
        // stored.
        if (ringCapacity_ == 0) {
            if (mappedLocked()) {
                appendGrowing(mappedStorage_, source, n);
            } else {
                appendGrowing(storage_, source, n);
            }
            writePosition_ += n;
        } else {
            // A write that does not fit stores nothing; its size is kept so that release() can
            // tell when it would fit.
            if (free_ < n) {
                pendingWrite_ = n;
                return false;
            }
            // Copies in at most two pieces around the wrap: with capacity 8, write position 6 and
            // n = 4, two bytes go to offsets 6-7 and two to 0-1, leaving the write position at 2.
            std::size_t first = std::min(n, ringCapacity_ - writePosition_);
            std::memcpy(bytes() + writePosition_, source, first);
            std::memcpy(bytes(), source + first, n - first);
            writePosition_ = (writePosition_ + n) % ringCapacity_;
            free_ -= n;
        }
        // Only the change from empty to non-empty is signalled, so a consumer that drains the
        // buffer is woken once for each new run of data.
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
    // A ring read stops at the end of the storage: with capacity 8, read position 6 and 4 bytes
    // unread, this returns 2 and wraps the position to 0, and the next call returns the other 2.
    if (ringCapacity_ != 0) {
        n = std::min(n, ringCapacity_ - readPosition_);
    }
    if (max != 0) {
        n = std::min(n, max);
    }
    *data = bytes() + readPosition_;
    // Reading frees no room; in ring mode the bytes stay held until release().
    readPosition_ += n;
    if (ringCapacity_ != 0) {
        readPosition_ %= ringCapacity_;
    }
    unread_ -= n;
    totalRead_ += n;
    return n;
}

template <class Bytes>
void HttpRequestBuffer::appendGrowing(Bytes& storage, const std::uint8_t* source, std::size_t n) {
    const std::size_t needed = storage.size() + n;
    const std::size_t capacity = storage.capacity();
    if (needed > capacity) {
        // A quarter more, within bounds: a body of unknown size costs a few copies, but never
        // twice its size at rest (nor much more than twice while it moves).
        const std::size_t step = std::clamp<std::size_t>(capacity / 4, 64 * 1024, kMaxGrowthStep);
        // With 1 MiB reserved the step is 256 KiB, so the storage grows to 1.25 MiB unless this
        // write needs more; an empty storage grows by 64 KiB, and one of 128 MiB by 16 MiB.
        storage.reserve(std::max(needed, capacity + step));
    }
    // Appended, not resized and then copied over: no byte is written twice.
    storage.insert(storage.end(), source, source + n);
}

std::vector<std::uint8_t> HttpRequestBuffer::takeUnread() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> taken;
    // In unmapped growing mode with nothing read, the vector holds exactly the unread bytes, so it
    // is moved out whole.
    if (ringCapacity_ == 0 && readPosition_ == 0 && !mapped_) {
        taken = std::move(storage_);
    } else {
        taken.reserve(unread_);
        std::size_t position = readPosition_;
        // Otherwise the unread bytes are copied, in at most two pieces when the ring wraps.
        for (std::size_t left = unread_; left > 0;) {
            const std::size_t piece =
                ringCapacity_ == 0 ? left : std::min(left, ringCapacity_ - position);
            taken.insert(taken.end(), bytes() + position, bytes() + position + piece);
            position = ringCapacity_ == 0 ? position + piece : (position + piece) % ringCapacity_;
            left -= piece;
        }
    }
    storage_ = {};
    resetLocked();
    return taken;
}

void HttpRequestBuffer::release(std::size_t n) {
    Callback notify;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Growing mode has no room to give back, so the call does nothing.
        if (ringCapacity_ == 0) {
            return;
        }
        // Clamped to the held bytes, so releasing more than was read cannot push free_ past the
        // capacity.
        free_ += std::min(n, heldLocked());
        // Clearing pendingWrite_ makes the callback fire once for each failed write; with no
        // callback set, the pending size stays recorded.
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
        // In growing mode only bytes before the read position can be put back.
        n = std::min(n, readPosition_);
        readPosition_ -= n;
    } else {
        n = std::min(n, heldLocked());
        // Steps back around the ring: with capacity 8, read position 1 and n = 3, the new read
        // position is 6.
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
    // Any body held is dropped; resetLocked() then sizes the ring.
    resetLocked();
}

void HttpRequestBuffer::setMappedStorage() {
    std::lock_guard<std::mutex> lock(mutex_);
    mapped_ = true;
    resetLocked();
}

void HttpRequestBuffer::recycle(std::vector<std::uint8_t> storage) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept until the next reset, which decides whether to use it.
    recycled_ = std::move(storage);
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
    // A fresh vector, which also shrinks: one large body must not pin its memory for the next.
    storage_ = std::vector<std::uint8_t>();
    mappedStorage_ = MappedBytes();
    // Bounded by kMaxPresize: an expected size of 1 GiB reserves only 256 MiB.
    const std::size_t presize = std::min(expectedSize_, kMaxPresize);
    if (mappedLocked()) {
        // Mapped storage cannot take a recycled vector, so it is let go.
        recycled_ = {};
        mappedStorage_.reserve(presize);
    } else if (ringCapacity_ != 0) {
        recycled_ = {};
        // Ring writes go to offsets within the vector's size, not its capacity, so the whole ring
        // is allocated up front.
        storage_.resize(ringCapacity_);
    } else if (presize != 0 && recycled_.capacity() >= presize) {
        storage_ = std::move(recycled_);
        storage_.clear();
        recycled_ = {};
    } else {
        // A known size that the recycled vector cannot hold drops it; an unknown size (0) leaves
        // it for a later reset.
        if (presize != 0) {
            recycled_ = {};
        }
        storage_.reserve(presize);
    }
    // In growing mode free_ becomes 0, which is what getFreeSize() reports there.
    free_ = ringCapacity_;
    unread_ = 0;
    writePosition_ = 0;
    readPosition_ = 0;
    totalWritten_ = 0;
    totalRead_ = 0;
    pendingWrite_ = 0;
}

}  // namespace velmora
