// The API core's notices to the application and its exit notices.
#include "ClientIfcInternal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ApiThread.h"
#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "CUserNoticeData.h"
#include "ClientIfcInternalPrivate.h"
#include "EventMgr.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"

namespace {

// Gives the TRUE or FALSE text that the notice and verbose log lines print for each flag.
const char* boolText(bool value)
{
    return value ? "TRUE" : "FALSE";
}

}  // namespace

// ===========================================================================
// Notices and exit notices
// ===========================================================================

std::string ClientIfcInternal::getNoticeTypeText(MessageType type)
{
    // The table is indexed by the numeric value of MessageType, so its nine texts must stay in the
    // enum's order; for example, a type whose value is 3 logs as "information".
    static const char* const texts[] = {"error",        "alert",           "warning",
                                        "information",  "status",          "url_error",
                                        "announcement", "ephemeral_alert", "critical"};
    const uint32_t index = static_cast<uint32_t>(type);
    // Any value of 9 or more gives "unknown" instead of reading past the end of the table.
    return index < sizeof(texts) / sizeof(texts[0]) ? texts[index] : "unknown";
}

void ClientIfcInternal::notice(CUserNoticeData& data)
{
    // Records whether the notice has no text, because an empty notice must not change the
    // remembered state-message flag at the end.
    bool empty;
    std::string logText;
    if (data.getMsgWithArg() != nullptr) {
        empty = data.getMsgWithArg()->isMessageEmpty();
        MsgCatalog::getMessage(*data.getMsgWithArg(), logText, true);
    } else {
        empty = data.getMessage().empty();
        logText = data.getMessage();
    }
    // Only the logged copy is masked; data itself goes to the event manager unchanged.
    if (data.isSensitive())
        logText = "****";

    // Until the event manager exists, or once it has shut down, a notice is only logged at debug
    // level. It is not delivered and leaves m_previousMsgStateMsg as it was.
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Notice received while API service not ready, message '%s', type '%s', Clear last msg '%s', "
                      "Force '%s', State msg '%s', Sensitive msg '%s'",
                      logText.c_str(), getNoticeTypeText(data.getType()).c_str(), boolText(data.isClearLast()),
                      boolText(data.isForce()), boolText(data.isStateMsg()), boolText(data.isSensitive()));
        return;
    }

    CAppLog::LogMessage(MID_QVNAPI_I_NOTICE, getNoticeTypeText(data.getType()).c_str(), logText.c_str());

    const bool suppressedMode = isOperatingMode(OM_ERROR_SUPPRESSED);
    // The flag is captured before this notice can change it, so the delivery decision and the log
    // use the previous notice's value.
    const bool previousStateMsg = m_previousMsgStateMsg;
    bool deliver = true;
    // In error-suppressed mode, Error is lowered to Warn, and Alert or EphemeralAlert is lowered
    // to Warn unless sensitive. Example: a non-forced Info notice after a non-state message gets
    // deliver = false, while a non-sensitive Alert becomes Warn and is delivered.
    if (suppressedMode) {
        const MessageType type = data.getType();
        if (type == MsgType_Error)
            data.setType(MsgType_Warn);
        else if ((type == MsgType_Alert || type == MsgType_EphemeralAlert) && !data.isSensitive())
            data.setType(MsgType_Warn);
        const MessageType demoted = data.getType();
        deliver = data.isForce() || demoted == MsgType_Warn || demoted == MsgType_Critical ||
                  (previousStateMsg && data.isStateMsg());
    }

    VLM_LOG_VERBOSE(kVpnApiComponent, 3,
                    "Notice: message '%s', type '%s', Clear last msg '%s', Force '%s', State msg '%s', Sensitive msg "
                    "'%s', Error suppressed mode '%s', Previous msg a state msg '%s', Permit display of msg '%s'",
                    logText.c_str(), getNoticeTypeText(data.getType()).c_str(), boolText(data.isClearLast()),
                    boolText(data.isForce()), boolText(data.isStateMsg()), boolText(data.isSensitive()),
                    boolText(suppressedMode), boolText(previousStateMsg), boolText(deliver));

    // A dropped notice returns before the flag update, so the next notice still compares against
    // the last delivered one.
    if (!deliver)
        return;
    // The old message is cleared before the new one is added, so the new one replaces it rather
    // than stacking.
    if (data.isClearLast())
        m_eventMgr->clearMessage();
    m_eventMgr->addMessage(data);
    if (!empty)
        m_previousMsgStateMsg = data.isStateMsg();
}

// Translates the text and stores it before checking readiness, so the stored exit text is kept
// even when the event manager cannot be told.
void ClientIfcInternal::ExitNotice(const std::string& text, int code)
{
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    {
        // The lock is held only while the stored text is replaced, not while logging or calling
        // the event manager.
        std::lock_guard<std::mutex> guard(m_exitNoticeLock);
        m_exitNoticeText = translated;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", translated.c_str());
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Exit notice received when API service not ready.\n%s",
                      translated.c_str());
        return;
    }
    m_eventMgr->setExitNotice(translated, code);
}

// The text argument is unused; only code reaches the process exit.
void ClientIfcInternal::ExitNoticeCB(const std::string&, int code)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Exiting application");
    if (ApiThread::IsApiThread()) {
        // exit() here would run the process's destructors on a worker thread
        // while the application thread still uses them: end the process
        // without them, once the standard streams are flushed.
        std::fflush(nullptr);
        _exit(code);
    }
    // Off the API thread, std::exit runs the usual atexit handlers and static destructors before
    // ending.
    std::exit(code);
}
