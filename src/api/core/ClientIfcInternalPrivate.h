// File-scope helpers that several sources of ClientIfcInternal share: the
// core's "no state" value, the automatic selection's run states, the
// results-thread flag, message-catalogue lookup, the network-environment
// test and the verbose-log macro. Private to the core's sources.
#pragma once

#include <cstdint>
#include <string>

#include "CAppLog.h"
#include "MsgCatalog.h"
#include "VPNState.h"

namespace ClientIfcInternalPrivate {

inline constexpr const char* kUnknown = "Unknown";

inline constexpr VPNState kCoreNoState = static_cast<VPNState>(0xFFFFFFFFu);
inline constexpr uint32_t kAhsIdle = 0;
inline constexpr uint32_t kAhsRunning = 1;
inline constexpr uint32_t kAhsFinished = 2;

// Set on a selection run's results thread while it hands the result over.
inline thread_local bool t_onSelectionResultsThread = false;

inline std::string localized(const char* key)
{
    std::string text;
    MsgCatalog::getMessage(key, text);
    return text;
}

inline bool isNetEnvAccessible(uint32_t environment)
{
    return environment == NETENV_NETWORK_ACCESSIBLE || environment == NETENV_NETWORK_ACCESSIBLE_2;
}

}  // namespace ClientIfcInternalPrivate

#define VLM_LOG_VERBOSE(component, level, ...)                                                              \
    do {                                                                                                    \
        const std::string component_ = CAppLog::IsLogVerboseMessage((component), (level));                  \
        if (!component_.empty())                                                                            \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       (level), __VA_ARGS__);                                               \
    } while (0)
