#pragma once

namespace velmora::test {

// Whether blocks come from the C library's allocator, whose figures (mallinfo2) and bounds
// (mallopt) a test may read or set; a sanitizer's allocator takes its place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCLibraryAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kCLibraryAllocator = false;
#else
inline constexpr bool kCLibraryAllocator = true;
#endif
#else
inline constexpr bool kCLibraryAllocator = true;
#endif

}  // namespace velmora::test
