#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class FilesystemModule;

// What an update run needs of the SDK: the file system module, the update hash, the update
// signature and the plain file download. The update action fills it from its API manager (the
// crypto manager and the manager's own download); tests fill it with their own loops.
//
// Contract of every member: it returns at once and calls its callback exactly once, later, on
// the loop that runs the update (the file system module's result task manager). Bytes handed in
// stay alive until the callback has run.
struct UpdateServices {
    using Bytes = std::vector<std::uint8_t>;
    // A new digest or signature, null on failure.
    using BytesCallback = std::function<void(std::unique_ptr<Bytes> result)>;
    // ok is true for status 200; the body is handed over (it may be a whole file: it is moved
    // on, not copied).
    using DownloadCallback = std::function<void(bool ok, Bytes body)>;

    FilesystemModule* filesystem = nullptr;  // not owned
    // SHA-512 of a whole file's content.
    std::function<void(std::shared_ptr<const Bytes> data, BytesCallback done)> hashUpdateFile;
    // ECDSA / SHA-512 signature of `data` with a DER private key.
    std::function<void(std::shared_ptr<const Bytes> data, std::shared_ptr<const Bytes> key,
                       BytesCallback done)>
        signUpdate;
    // One plain request for `url`.
    std::function<void(const std::string& url, DownloadCallback done)> downloadFile;
};

// The hash text of a file: the URL-safe Base64, without padding, of its SHA-512 digest.
std::string updateHashText(const UpdateServices::Bytes& digest);

}  // namespace velmora
