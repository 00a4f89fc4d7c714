// What the sources of AgentIfc share: log macros and the wiping of texts
// that may carry secrets.
// Private to src/agent/AgentIfc*.cpp; names live in AgentIfcPrivate so that
// each exists once.
#pragma once

#include <string>

#include "CAppLog.h"
#include "SecureString.h"

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
#define LOG_FAILED_MSG(callee, code, ...) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code), __VA_ARGS__)
#define LOG_INFO_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_WARNING_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_ERROR_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)

namespace AgentIfcPrivate {

inline void wipeAgentText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace AgentIfcPrivate
