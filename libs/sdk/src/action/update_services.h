#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loop/lifetime_guard.h"

namespace velmora {

class FilesystemModule;

// What an update run needs of the SDK: the file system module, the update hash, the update
// signature and the plain file download. The update action fills it from its API manager (the
// crypto manager and the manager's own download); tests fill it with their own loops.
//
// Contract of every member: it returns at once and calls its callback exactly once, later, on
// the loop that runs the update (the file system module's result task manager). Bytes handed in
// stay alive until the callback has run. The members may be used only while `alive` holds: the
// filler hands in a token of its own guard, and the file system module and whatever the
// functions reach must outlive that guard.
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
    // Ends when the members above can no longer be used (a default token never lived).
    LifetimeGuard::Token alive;

    // `body` for a step of `user` (an installer or publisher) that returns from these services:
    // it runs while both `user`'s guard and `alive` hold, and does nothing once either has
    // ended. Checked on the loop that runs the update.
    template <class Body>
    auto whileUsable(const LifetimeGuard& user, Body body) const {
        return user.wrapTurn([alive = alive] { return alive.alive(); }, std::move(body));
    }

    // The base of a user of these services (the installer, the publisher), which keeps no
    // members of its own: it holds the services and its guard, last.
    class User;
};

class UpdateServices::User {
public:
    User(const User&) = delete;
    User& operator=(const User&) = delete;

protected:
    explicit User(UpdateServices services) : services_(std::move(services)) {}
    ~User() = default;

    // `body` for the continuation of a step that returns from the services.
    template <class Body>
    auto step(Body body) const {
        return services_.whileUsable(guard_, std::move(body));
    }

    const UpdateServices services_;
    // Last, so that every step's token ends before the services go.
    LifetimeGuard guard_;
};

// The hash text of a file: the URL-safe Base64, without padding, of its SHA-512 digest.
std::string updateHashText(const UpdateServices::Bytes& digest);

}  // namespace velmora
