#include "crypto/os_random_number_generator.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Lowers the soft descriptor limit to the lowest free descriptor, so that no file can be opened
// until it is restored.
class NoFreeFileDescriptor {
public:
    NoFreeFileDescriptor() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const int lowestFree = ::dup(0);
        EXPECT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_LT(::dup(0), 0);
    }
    ~NoFreeFileDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeFileDescriptor(const NoFreeFileDescriptor&) = delete;
    NoFreeFileDescriptor& operator=(const NoFreeFileDescriptor&) = delete;

private:
    rlimit saved_{};
};

TEST(OsRandomNumberGenerator, KeysAreMadeWhenNoFileCanBeOpened) {
    OsRandomNumberGenerator random;
    Bytes key(32, 0);
    Bytes nonce(16, 0);
    // The first call comes before the limit: UBSan checks an object's dynamic type once per
    // type, through a pipe of its own.
    random.generateRandom(key.data(), key.size());
    key.assign(key.size(), 0);
    {
        NoFreeFileDescriptor limit;
        random.generateRandom(key.data(), key.size());
        random.generateRandom(nonce.data(), nonce.size());
    }
    EXPECT_NE(key, Bytes(32, 0));
    EXPECT_NE(nonce, Bytes(16, 0));
}

TEST(OsRandomNumberGenerator, FillsEverySizeToItsLastByte) {
    OsRandomNumberGenerator random;
    // Past 256 bytes the system may hand out fewer than asked for at a time.
    for (const std::size_t size : {1u, 255u, 256u, 257u, 4096u, 1048576u}) {
        Bytes buffer(size + 16, 0);
        random.generateRandom(buffer.data(), size);
        const std::size_t tail = std::min<std::size_t>(size, 16);
        // A zero tail of 16 bytes from a working source has odds of 2^-128.
        if (tail == 16) {
            EXPECT_NE(Bytes(buffer.begin() + size - 16, buffer.begin() + size), Bytes(16, 0))
                << size;
        }
        EXPECT_EQ(Bytes(buffer.begin() + size, buffer.end()), Bytes(16, 0)) << size;
    }
}

}  // namespace
}  // namespace velmora
