#pragma once
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "velmora/mutable_action_data.h"

namespace velmora {

// The reading of responses that carry an error and one text: a non-zero error is stored and
// nothing more is read; otherwise the text, when present, becomes text 3 (an absent one leaves
// text 3 as it was).
inline void storeTextResult(MutableActionData& action, std::int32_t error,
                            const flatbuffers::String* text) {
    if (error != kSuccess) {
        action.setError(Error(error));
        return;
    }
    if (text != nullptr) action.setText3(text->string_view());
}

}  // namespace velmora
