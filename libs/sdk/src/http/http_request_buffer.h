#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/mapped_memory.h"

namespace velmora {

// The response body of one HTTP request. The transport writes it on the network loop while a
// consumer may read and release on another thread, so every operation takes the buffer's
// mutex; callbacks run after the mutex is released.
//
// Two modes:
// - growing (no ring capacity): every write is appended and succeeds. An expected size (from
//   "velmora-original-content-length", else Content-Length) reserves the storage up front,
//   bounded by kMaxPresize, so that a body of that size is stored once, without a copy; a
//   wrong value can make a longer body neither fail nor allocate past the bound. The
//   reservation is not written to: only the bytes that arrive take memory. Past the reserved
//   size the storage grows by at most kMaxGrowthStep at a time, never by doubling, so that a
//   body held whole takes about its own size. takeUnread() hands the storage itself over.
// - ring (setRingCapacity): a bounded ring that a streaming consumer drains with read() and
//   gives room back with release(). A write that does not fit fails and is remembered as
//   pending; the space-available callback fires once release() makes room for it.
//
// A buffer that may carry a large body which nobody takes (the request channel's, through which a
// whole tree arrives) keeps its growing storage mapped apart (setMappedStorage), so that the
// pages of such a body go back to the system as soon as the buffer lets it go.
//
// Pointers handed out by read() stay valid until the next write in growing mode (storage may
// move) and until the room is released in ring mode.
class HttpRequestBuffer {
public:
    using Callback = std::function<void()>;

    // Largest reservation an expected size may cause; longer bodies grow past it.
    static constexpr std::size_t kMaxPresize = 256 * 1024 * 1024;
    // Largest single growth of the storage past what was reserved.
    static constexpr std::size_t kMaxGrowthStep = 16 * 1024 * 1024;

    HttpRequestBuffer() = default;
    virtual ~HttpRequestBuffer() = default;

    HttpRequestBuffer(const HttpRequestBuffer&) = delete;
    HttpRequestBuffer& operator=(const HttpRequestBuffer&) = delete;

    // Stores `n` bytes. Fails only in ring mode when fewer than `n` bytes are free; `n` is then
    // the pending write size. A write into an empty buffer calls the data-available callback.
    bool write(const void* data, std::size_t n);

    // Hands out the unread bytes at the read position (at most `max`, 0 = no limit, and never
    // past the end of the storage, so possibly fewer than getSize()) and consumes them.
    // Returns the count; 0 (and a null pointer) when nothing is unread.
    std::size_t read(const std::uint8_t** data, std::size_t max = 0);

    // Ring mode: gives back room of bytes already read (never more than were read and not yet
    // released). Calls the space-available callback when a pending write now fits.
    void release(std::size_t n);

    // Puts the last `n` read bytes back (at most the bytes read and not released).
    void unread(std::size_t n);

    // Hands over every unread byte and empties the buffer (as reset()). In growing mode, when
    // nothing has been read, the storage itself is handed over without a copy; its data is
    // aligned as operator new aligns (16 bytes), so a flatbuffer can be read in place.
    std::vector<std::uint8_t> takeUnread();

    // Unread bytes.
    std::size_t getSize() const;
    std::uint64_t getTotalWritten() const;
    std::uint64_t getTotalRead() const;
    // Ring mode: bytes a write can take now. Growing mode: 0.
    std::size_t getFreeSize() const;
    // Size of the last write that found no room, 0 when none is pending.
    std::size_t getPendingWrite() const;
    // Ring capacity, or 0 in growing mode.
    std::size_t getRingCapacity() const;
    // Bytes the storage holds without growing.
    std::size_t getStorageSize() const;

    // Empties the buffer and sizes its storage for the current mode (ring capacity, or the
    // bounded expected size).
    void reset();
    // Stores the expected size of the body (0 = unknown) and resets.
    void setExpectedSize(std::size_t n);
    std::size_t getExpectedSize() const;
    // Makes the buffer a ring of `n` bytes (0 = growing again) and resets.
    void setRingCapacity(std::size_t n);
    // Growing mode keeps its storage in blocks mapped apart once large (see the class comment);
    // takeUnread() then hands over a copy, and recycled storage is let go. Resets.
    void setMappedStorage();
    // Growing mode: storage a consumer is done with (a body taken earlier), for the next body
    // of known size. That body is stored in it, its pages already in use, when its expected
    // size fits the storage's capacity; otherwise the storage is let go. A reset to an unknown
    // size keeps it waiting.
    void recycle(std::vector<std::uint8_t> storage);

    void setSpaceAvailableCallback(Callback callback);
    void setDataAvailableCallback(Callback callback);

private:
    void resetLocked();
    // Growing mode in mapped storage.
    bool mappedLocked() const { return mapped_ && ringCapacity_ == 0; }
    std::uint8_t* bytes() { return mappedLocked() ? mappedStorage_.data() : storage_.data(); }
    // Growing mode: the reserved capacity (the stored bytes are its first writePosition_, the
    // vector's size). Ring mode: the ring.
    std::size_t getStorageSizeLocked() const {
        if (mappedLocked()) return mappedStorage_.capacity();
        return ringCapacity_ == 0 ? storage_.capacity() : storage_.size();
    }
    // Growing mode: appends `n` bytes to `storage`, first making room for them.
    template <class Bytes>
    static void appendGrowing(Bytes& storage, const std::uint8_t* source, std::size_t n);
    // Bytes read but not yet released (ring mode).
    std::size_t heldLocked() const { return ringCapacity_ - free_ - unread_; }

    mutable std::mutex mutex_;
    // operator new aligns to 16 bytes, so a flatbuffer read in place is aligned.
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 8);
    std::vector<std::uint8_t> storage_;
    std::vector<std::uint8_t> recycled_;
    bool mapped_ = false;
    MappedBytes mappedStorage_;
    std::size_t expectedSize_ = 0;
    std::size_t ringCapacity_ = 0;
    std::size_t unread_ = 0;
    std::size_t free_ = 0;
    std::size_t writePosition_ = 0;
    std::size_t readPosition_ = 0;
    std::uint64_t totalWritten_ = 0;
    std::uint64_t totalRead_ = 0;
    std::size_t pendingWrite_ = 0;
    Callback spaceAvailable_;
    Callback dataAvailable_;
};

}  // namespace velmora
