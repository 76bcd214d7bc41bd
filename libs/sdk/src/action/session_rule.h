#pragma once

namespace velmora {

// Whether an action type needs a logged-in session, for the types that answer with a constant.
enum class SessionRule { kRequired, kNotRequired };

}  // namespace velmora
