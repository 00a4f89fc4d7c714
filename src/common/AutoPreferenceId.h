// Identifier of an automatic preference, a value the client keeps on its own
// and exchanges with the agent in preference updates.
#pragma once

#include <cstdint>

enum AutoPreferenceId : uint32_t {
    AutoPreferenceSelectionCache = 0,  // the automatic headend selection cache
};
