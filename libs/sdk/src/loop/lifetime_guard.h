#pragma once

#include <memory>
#include <utility>

namespace velmora {

// The one way a callback that may outlive its object finds out whether the object still exists.
// The object holds a LifetimeGuard as its LAST member, so that every token ends before any other
// member is destroyed; a callback captures a token (or is wrapped) instead of relying on `this`.
//
// Threads: token() and wrap() may be called on any thread. A token's answer is only final on the
// thread that destroys (or renews) the guard, which is the object's own loop: check it there, as
// the first thing a posted callback does. Elsewhere it can turn stale the next instant.
//
// When a raw `this` is enough: work that runs only on loops that are stopped and joined before
// the object goes. The service modules (file system, crypto, ZIP, database) post their own steps
// to their worker loop with `[this]`, and the file system module continues its whole-file and
// hash operations on the loop that hears its results. Their owner stops and joins those loops
// before it deletes a module (ApiManager its five loops first; the facade, or the link session,
// the SDK loop before the manager goes), and a stopped loop drops what is posted later. A token
// checked there would prove nothing: nothing runs after the join. Any other callback that may
// outlive its object takes a token.
class LifetimeGuard {
public:
    class Token {
    public:
        Token() = default;
        // False once the guard is destroyed or renewed after this token was taken (or for a
        // default token).
        bool alive() const { return !flag_.expired(); }

    private:
        friend class LifetimeGuard;
        explicit Token(std::weak_ptr<const char> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<const char> flag_;
    };

    LifetimeGuard() = default;
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Token token() const { return Token(flag_); }

    // `body` behind a token: the returned callable runs `body` with its arguments while the
    // guard lives and does nothing afterwards.
    template <class Body>
    auto wrap(Body body) const {
        return [token = token(), body = std::move(body)](auto&&... args) mutable {
            if (token.alive()) body(std::forward<decltype(args)>(args)...);
        };
    }

    // Does nothing with whatever it is given: the default for an answer nobody needs to see.
    struct Ignore {
        template <class... Args>
        void operator()(Args&&...) const {}
    };

    // `body` for one turn of an object that ends turns of its own before it ends (an attempt of
    // a processor, say): while the guard lives, the returned callable runs `body` with its
    // arguments when `stillCurrent()` holds, and `over` with them when that turn has ended;
    // once the guard is gone it does nothing.
    template <class Current, class Body, class Over = Ignore>
    auto wrapTurn(Current stillCurrent, Body body, Over over = {}) const {
        return wrap([stillCurrent = std::move(stillCurrent), body = std::move(body),
                     over = std::move(over)](auto&&... args) mutable {
            if (stillCurrent()) {
                body(std::forward<decltype(args)>(args)...);
            } else {
                over(std::forward<decltype(args)>(args)...);
            }
        });
    }

    // Ends every token taken so far, as destruction does; later tokens are alive again. For an
    // object that is reset and reused while old callbacks may still arrive.
    void renew() { flag_ = std::make_shared<const char>(0); }

private:
    std::shared_ptr<const char> flag_ = std::make_shared<const char>(0);
};

}  // namespace velmora
