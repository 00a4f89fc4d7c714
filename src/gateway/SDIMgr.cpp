/*
 * Tracks RSA token challenges during gateway authentication and decides, page by page, how to
 * prompt and whether to answer automatically. ProcessPromptData is the entry point for each
 * gateway prompt. A main page with token authentication starts a challenge through
 * processMainPageDataForRSA. Later pages (next passcode, next tokencode, PINs, success) are
 * handled only while that challenge is active. Any non-token page stores token type "none" and
 * resets all state. The members m_bChallengeActive, m_pageState, m_tokenType, m_authMode, m_pin,
 * and the user and group are shared by every method. The token type is persisted through user
 * preferences, which each method fetches afresh with getUserPreferences. UpdateSDIState restarts
 * or keeps the challenge when the group selection changes.
 */
#include "SDIMgr.h"

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CRSASecurIDSDI.h"
#include "CSWSofTokenIfc.h"
#include "ClientIfcBase.h"
#include "ConnectPromptInfo.h"
#include "MsgCatalog.h"
#include "Preference.h"
#include "PreferenceMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"

// Page IDs sent by the gateway; ProcessPromptData compares the page ID against these.
const std::string SDIMgr::sm_tstrMainPageID = "main";
const std::string SDIMgr::sm_tstrNextPasscodePageID = "next_passcode";
const std::string SDIMgr::sm_tstrNextTokencodePageID = "next_tokencode";
const std::string SDIMgr::sm_tstrSyspinPageID = "syspin";
const std::string SDIMgr::sm_tstrUserpinPageID = "userpin";
const std::string SDIMgr::sm_tstrPinPageID = "pin";
const std::string SDIMgr::sm_tstrSuccessPageID = "success";
// Authentication types that IsAuthTypeSDI accepts as token-based.
const std::string SDIMgr::sm_tstrSDIAuthType = "sdi";
const std::string SDIMgr::sm_tstrSDIProxyAuthType = "sdi-via-proxy";
// Label keys; setLabel translates them through the message catalog before showing them.
const std::string SDIMgr::sm_strSDIPinLabel = "PIN:";
const std::string SDIMgr::sm_strSDIPasscodeLabel = "Passcode:";
const std::string SDIMgr::sm_strSDITokencodeLabel = "Token code:";
const std::string SDIMgr::sm_strSDIPinPasscodeLabel = "PIN or Passcode:";
const std::string SDIMgr::sm_strSDIPasscodePinLabel = "Passcode or PIN:";

namespace {

// Log text for a token type. Any value outside the three enumerators gives "undefined".
const char* tokenTypeText(SDITokenType type)
{
    switch (type) {
    case SDITokenTypeNone:
        return "none";
    case SDITokenTypeHardware:
        return "hardware";
    case SDITokenTypeSoftware:
        return "software";
    }
    return "undefined";
}

// Log text for m_authMode, whose values come from processMainPageDataForRSA: 0 for HardwareToken,
// 1 for SoftwareToken, 2 for Automatic.
const char* authModeText(uint32_t mode)
{
    switch (mode) {
    case 0:
        return "hardware";
    case 1:
        return "software";
    case 2:
        return "automatic";
    }
    return "undefined";
}

}  // namespace

SDIMgr::SDIMgr(ClientIfcBase& client)
    : m_client(client),
      m_authMode(2),
      m_tokenType(SDITokenTypeHardware),
      m_bChallengeActive(false),
      m_bAutoRespond(false),
      m_pageState(PAGE_NONE)
{
    // RESET_ALL loads the stored token type before the token interfaces exist, so the RSA cancel
    // reset inside reset() is skipped here.
    reset(RESET_ALL);
    long rc = 0;
    // Each token interface reports construction failure through rc. A failed one is dropped, so a
    // null pointer later means that token software is unavailable.
    m_pRSASecurIDSDI.reset(new CRSASecurIDSDI(rc));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CRSASecurIDSDI", rc);
        m_pRSASecurIDSDI.reset();
    }
    rc = 0;
    m_pSWSofTokenIfc.reset(new CSWSofTokenIfc(rc));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CSWSofTokenIfc", rc);
        m_pSWSofTokenIfc.reset();
    }
    // This handle is held for the whole constructor while the preferences pointer is used.
    // getUserPreferences releases its own handle on return. The same pattern appears in the other
    // methods.
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    UserPreferences* preferences = nullptr;
    rc = getUserPreferences(preferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::getUserPreferences", rc);
        return;
    }
    // A stored software token type is not kept when the RSA token software is missing. It falls
    // back to hardware, both in memory and in preferences.
    if (preferences->getSDITokenType() == SDITokenTypeSoftware && !IsRSATokenSoftwareAvailable()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "RSA Token software not available, resetting token type to default setting.");
        m_tokenType = SDITokenTypeHardware;
        storeTokenType(*preferences, SDITokenTypeHardware);
        LogTokenType(__FUNCTION__, __LINE__, m_tokenType);
    }
}

SDIMgr::~SDIMgr() = default;

// Writes to the parsed preference object. Whether and when that reaches disk is up to the
// preference code.
void SDIMgr::storeTokenType(UserPreferences& preferences, SDITokenType type)
{
    preferences.setSDITokenType(type);
}

bool SDIMgr::IsAuthTypeSDI(const std::string& authType)
{
    return authType == sm_tstrSDIAuthType || authType == sm_tstrSDIProxyAuthType;
}

bool SDIMgr::IsRSATokenSoftwareAvailable() const
{
    return m_pRSASecurIDSDI != nullptr && m_pRSASecurIDSDI->IsTokenSoftwareAvailable();
}

bool SDIMgr::IsSWSofTokenSoftwareAvailable() const
{
    return m_pSWSofTokenIfc != nullptr && m_pSWSofTokenIfc->IsTokenSoftwareAvailable();
}

// The availability check is called, but its result is not used; the method returns false.
bool SDIMgr::isSWActive()
{
    IsSWSofTokenSoftwareAvailable();
    return false;
}

bool SDIMgr::IsSDIActive()
{
    return (IsRSATokenSoftwareAvailable() && m_bChallengeActive) || isSWActive();
}

// Mode 1 forces software, mode 0 forces hardware, and mode 2 (automatic) follows the token type
// stored in preferences.
bool SDIMgr::isRSASoftwareTokenType(UserPreferences& preferences)
{
    return m_authMode == 1 || (m_authMode == 2 && preferences.getSDITokenType() == SDITokenTypeSoftware);
}

void SDIMgr::reset(ResetFlags flags)
{
    // The flags are a bitmask, so RESET_ALL can combine these parts. The token type is reloaded
    // without notifying the user on failure, unlike getUserPreferences.
    if (flags & RESET_TOKEN_STATE) {
        CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
        UserPreferences* preferences = nullptr;
        if (store.get() != nullptr && store->getParsedPreferenceFile(PreferenceScopeUser, preferences) == 0 &&
            preferences != nullptr) {
            m_tokenType = preferences->getSDITokenType();
        }
        m_bChallengeActive = false;
        m_bAutoRespond = false;
        m_pageState = PAGE_NONE;
        // Clears a pending cancel, so a Cancel from an earlier attempt does not affect the next
        // one.
        if (m_pRSASecurIDSDI)
            m_pRSASecurIDSDI->ResetRequestCancel();
    }
    // The PIN is wiped through SecureString rather than simply cleared, and only when it holds
    // something.
    if ((flags & RESET_PIN) && m_pin.length() != 0)
        SecureString<std::string>::Reset(m_pin);
    if (flags & RESET_USER_AND_GROUP) {
        m_userName.clear();
        m_group.clear();
    }
}

void SDIMgr::Cancel()
{
    // Only the RSA interface receives the cancel; reset with RESET_TOKEN_STATE clears it again.
    if (m_pRSASecurIDSDI)
        m_pRSASecurIDSDI->RequestCancel();
}

long SDIMgr::getUserPreferences(UserPreferences*& preferences)
{
    // The out-parameter is nulled first, so callers see null on every failure path.
    preferences = nullptr;
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    if (store.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_client.notice("Unable to proceed. Unexpected error occurred.", MsgType_Error);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const unsigned long rc = store->getParsedPreferenceFile(PreferenceScopeUser, preferences);
    // A success code with a null object is still treated as a failure and reported as UNEXPECTED.
    // Every failure also shows the user an error notice.
    if (rc != 0 || preferences == nullptr) {
        const long code = rc != 0 ? static_cast<long>(rc) : static_cast<long>(PREFERENCEMGR_ERROR_UNEXPECTED);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", code);
        m_client.notice("Unable to proceed. Unable to get preferences.", MsgType_Error);
        preferences = nullptr;
        return code;
    }
    return 0;
}

void SDIMgr::LogTokenType(const char* function, int line, SDITokenType type)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "Method invoked from:\n  Function %s\n  Line %d\nRSA Token Type is: \"%s\"\nRSA Authentication mode "
                  "is: \"%s\".",
                  function, line, tokenTypeText(type), authModeText(m_authMode));
}

// The entry must be non-null; callers check answerEntry before reaching here.
void SDIMgr::setLabel(PromptEntry* entry, const std::string& label)
{
    std::string translated;
    MsgCatalog::getMessage(label.c_str(), translated);
    entry->setPromptLabel(translated);
}

long SDIMgr::processMainPageDataForRSA(bool authErrorFlag, PromptEntry* answerEntry, std::string& message)
{
    // Automatic is the default. It stays in effect when the preference is missing or has any value
    // other than the three known ones.
    m_authMode = 2;
    {
        CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
        Preference* preference = nullptr;
        if (store.get() == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else if (store->getPreference(RSASecurIDIntegration, preference) != 0 || preference == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "RSASecurIDIntegration preference not available");
        } else {
            const std::string& value = preference->getPreferenceValue();
            if (value == "Automatic")
                m_authMode = 2;
            else if (value == "SoftwareToken")
                m_authMode = 1;
            else if (value == "HardwareToken")
                m_authMode = 0;
        }
    }
    // The challenge is marked active before preferences are fetched, so it stays active even if
    // that fetch fails.
    m_bChallengeActive = true;
    m_pageState = PAGE_MAIN;
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    UserPreferences* preferences = nullptr;
    const long rc = getUserPreferences(preferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::getUserPreferences", rc);
        return rc;
    }
    // A missing token type, either in memory or in preferences, is replaced by hardware.
    if (m_tokenType == SDITokenTypeNone || preferences->getSDITokenType() == SDITokenTypeNone) {
        m_tokenType = SDITokenTypeHardware;
        storeTokenType(*preferences, SDITokenTypeHardware);
    }
    if (!IsRSATokenSoftwareAvailable()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "RSA Token software not available");
        LogTokenType(__FUNCTION__, __LINE__, preferences->getSDITokenType());
    }
    // Software tokens ask for the PIN, and hardware tokens ask for the passcode.
    setLabel(answerEntry, isRSASoftwareTokenType(*preferences) ? sm_strSDIPinLabel : sm_strSDIPasscodeLabel);
    // The "awaiting input" message is set only when there is no authentication error, so an error
    // message passed in by the caller is kept.
    if (!authErrorFlag)
        MsgCatalog::getMessage("Awaiting user input.", message);
    return 0;
}

long SDIMgr::ProcessPromptData(bool authErrorFlag, std::string pageId, std::string authType,
                               const PromptEntry* userEntry, PromptEntry* answerEntry, std::string& message,
                               const ConnectPromptInfo& prompt)
{
    // Auto-response is decided afresh for every page; only the branches below turn it on.
    m_bAutoRespond = false;
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    UserPreferences* preferences = nullptr;
    long rc = getUserPreferences(preferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::getUserPreferences", rc);
        return rc;
    }
    if (userEntry != nullptr)
        m_userName = userEntry->getValue();

    // Only the main page can start a challenge. Every other page ID is acted on only while a
    // challenge is active.
    if (pageId == sm_tstrMainPageID) {
        if (IsAuthTypeSDI(authType)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing initial RSA token challenge received from secure gateway.");
            if (answerEntry == nullptr)
                return SDIMGR_ERROR_BAD_PARAMETER;
            rc = processMainPageDataForRSA(authErrorFlag, answerEntry, message);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::processMainPageDataForRSA", rc);
                return rc;
            }
        } else {
            storeTokenType(*preferences, SDITokenTypeNone);
            reset(RESET_ALL);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication is not token based (OTP).\n%s", "");
        }
    } else if (m_bChallengeActive) {
        const bool software = isRSASoftwareTokenType(*preferences);
        if (pageId == sm_tstrNextPasscodePageID || pageId == sm_tstrNextTokencodePageID) {
            const bool passcode = pageId == sm_tstrNextPasscodePageID;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s",
                          passcode ? "Processing RSA Next Passcode challenge" : "Processing RSA Next Tokencode challenge");
            m_pageState = passcode ? PAGE_NEXT_PASSCODE : PAGE_NEXT_TOKENCODE;
            if (answerEntry == nullptr)
                return SDIMGR_ERROR_BAD_PARAMETER;
            // With a software token, the next code is answered automatically. A hardware token
            // instead gets a label asking the user for the matching code.
            if (software)
                m_bAutoRespond = true;
            else
                setLabel(answerEntry, passcode ? sm_strSDIPasscodeLabel : sm_strSDITokencodeLabel);
        } else if (pageId == sm_tstrSyspinPageID) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Received RSA system assigned PIN");
            m_pageState = PAGE_SYSTEM_PIN;
            // With a software token, the system-assigned PIN is kept from the prompt.
            // Auto-response is turned on for this page whatever the token type.
            if (software) {
                if (PromptEntry* syspin = prompt.getPromptEntry(sm_tstrSyspinPageID))
                    m_pin = syspin->getValue();
            }
            // The message carries the PIN: shown to the user, logged masked.
            m_client.notice(message, MsgType_Alert, false, false, false, true);
            m_bAutoRespond = true;
        } else if (pageId == sm_tstrUserpinPageID) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "RSA Request for user to create PIN");
            m_pageState = PAGE_USER_PIN;
        } else if (pageId == sm_tstrPinPageID) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "RSA Request for user to choose to create PIN or be assigned PIN");
            m_pageState = PAGE_CHOOSE_PIN;
        } else if (pageId == sm_tstrSuccessPageID) {
            m_pageState = PAGE_NONE;
        } else {
            m_pageState = PAGE_NONE;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Unknown RSA token authentication page ID \"%s\". Secure gateway is probably not properly "
                          "configured for RSA token support via RADIUS.",
                          pageId.c_str());
        }
    } else {
        // A follow-up page with no active challenge means token authentication is not in use. The
        // type "none" is stored and all state is cleared.
        storeTokenType(*preferences, SDITokenTypeNone);
        reset(RESET_ALL);
    }
    // Auto-response runs ProcessInputData right away, so the page is answered without waiting for
    // the user.
    if (m_bAutoRespond) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing RSA response automatically without user input");
        rc = ProcessInputData(answerEntry, nullptr, nullptr);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::processInputData", rc);
            return rc;
        }
    }
    return 0;
}

long SDIMgr::ProcessPromptData(bool authErrorFlag, const PromptEntry& groupEntry, const PromptEntry* userEntry,
                               PromptEntry* answerEntry, std::string& message, const ConnectPromptInfo& prompt)
{
    m_group = groupEntry.getValue();
    // The group's tokenAuthentication attribute decides the path. When it is set, the main page
    // runs with the SDI auth type; otherwise it runs with an empty type, which takes the non-token
    // reset path.
    const bool token = groupEntry.getGroupAttributes(m_group).tokenAuthentication;
    const long rc = ProcessPromptData(authErrorFlag, sm_tstrMainPageID, token ? sm_tstrSDIAuthType : std::string(),
                                      userEntry, answerEntry, message, prompt);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc);
    return rc;
}

long SDIMgr::ProcessInputData(PromptEntry*, const PromptEntry*, const PromptEntry*)
{
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    UserPreferences* preferences = nullptr;
    const long rc = getUserPreferences(preferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::getUserPreferences", rc);
        return rc;
    }
    // An active challenge is left untouched. With none active, the type "none" is recorded and all
    // state is cleared.
    if (m_bChallengeActive)
        return 0;  // no token software: the user's own answer stands
    storeTokenType(*preferences, SDITokenTypeNone);
    reset(RESET_ALL);
    return 0;
}

long SDIMgr::UpdateSDIState(const PromptEntry& groupEntry)
{
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    UserPreferences* preferences = nullptr;
    const long rc = getUserPreferences(preferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::getUserPreferences", rc);
        return rc;
    }
    const std::string group = groupEntry.getValue();
    if (groupEntry.getGroupAttributes(group).tokenAuthentication) {
        // Reselecting the same token group during an active challenge only returns to the main
        // page and keeps the token type.
        if (m_bChallengeActive && group == m_group) {
            m_pageState = PAGE_MAIN;
            return 0;
        }
        // A different token group, or one chosen with no active challenge, restarts the challenge
        // with the hardware token type, both in memory and in preferences.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Group selection has been changed, resetting token type to default setting");
        m_tokenType = SDITokenTypeHardware;
        storeTokenType(*preferences, SDITokenTypeHardware);
        LogTokenType(__FUNCTION__, __LINE__, m_tokenType);
        m_bChallengeActive = true;
        m_pageState = PAGE_MAIN;
        return 0;
    }
    // A group without token authentication stores "none" and clears all state. The log line
    // appears only when a token type was set before.
    storeTokenType(*preferences, SDITokenTypeNone);
    if (m_tokenType != SDITokenTypeNone)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Group selection does not use RSA token authentication");
    reset(RESET_ALL);
    return 0;
}
