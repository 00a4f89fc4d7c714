// What the sources of ApiIpc share: log macros, operating-mode bits, timer
// ids, the test seams the thread reads, and message helpers. Private to
// src/agent/ApiIpc*.cpp; names live in ApiIpcPrivate so that each exists once.
#pragma once

#include <cstdint>

#include "ApiIpc.h"
#include "CAppLog.h"
#include "CIPCTLV.h"
#include "CIpcMessage.h"
#include "OperatingMode.h"

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
#define LOG_FAILED_MSG(callee, code, ...) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code), __VA_ARGS__)
#define LOG_WARNING(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(code))
#define LOG_ERROR_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_INFO_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_WARNING_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)

// Verbose entries of the API component.
#define LOG_VERBOSE(level, ...)                                                                                 \
    do {                                                                                                        \
        const std::string component_ = CAppLog::IsLogVerboseMessage(kVpnApiComponent, (level));                 \
        if (!component_.empty())                                                                                \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       (level), __VA_ARGS__);                                                   \
    } while (0)

namespace ApiIpcPrivate {

// Operating-mode bits the channel reads and sets.
constexpr uint32_t OMB_FIPS = 0x1;
constexpr uint32_t OMB_SBL = 0x2;
constexpr uint32_t OMB_GUI = 0x4;
constexpr uint32_t OMB_TND = 0x8;
constexpr uint32_t OMB_ALWAYS_ON = 0x10;
constexpr uint32_t OMB_QUARANTINED = 0x40;
constexpr uint32_t OMB_SUPPRESSED_CONNECT_ERROR = 0x2000;
constexpr uint32_t OMB_MGMT = 0x10000;
inline OperatingMode om(uint32_t bits)
{
    return static_cast<OperatingMode>(bits);
}

constexpr unsigned long kTerminateTimerId = 0;
constexpr unsigned long kInitIpcTimerId = 1;

// Test seams; set before the IPC thread starts.
inline unsigned short g_agentPortForTest = 0;
inline unsigned long g_negotiationWaitMs = ApiIpc::NEGOTIATION_WAIT_MS;
inline unsigned long g_firstStateWaitMs = ApiIpc::FIRST_STATE_WAIT_MS;
inline unsigned int g_serviceCheckWaitMs = ApiIpc::SERVICE_CHECK_WAIT_MS;

// Tears down a message the caller still owns.
inline void destroy(CIpcMessage*& message)
{
    if (message != nullptr) {
        message->destroyIpcMessage();
        message = nullptr;
    }
}

// Builds the wire message of tlv and queues it; failures logged with the
// operation's queue text. failureNotice as for ApiIpc::sendIpcMessage.
bool queueTlv(ApiIpc& ipc, const CIPCTLV& tlv, const char* builderName, const char* queueFailure,
              const char* failureNotice = nullptr);

}  // namespace ApiIpcPrivate
