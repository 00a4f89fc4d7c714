// A verbose entry (information importance) of one log component, written
// only when that component's verbose level reaches the given one.
#pragma once

#include <string>

#include "CAppLog.h"

#define VLM_LOG_VERBOSE_OF(componentId, level, ...)                                                             \
    do {                                                                                                        \
        const std::string component_ = CAppLog::IsLogVerboseMessage((componentId), (level));                   \
        if (!component_.empty())                                                                                \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       (level), __VA_ARGS__);                                                   \
    } while (0)
