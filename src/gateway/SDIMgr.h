// One-time-password token pages (RSA SecurID, token type "sdi"): keeps the
// token type in use in the user preferences, labels the answer field of each
// page ("PIN:", "Passcode:", "Token code:"), shows a system-assigned PIN to
// the user (as a sensitive notice, logged masked) and resets its state when
// the group or the page sequence changes. The token software is never
// available here, so every page is answered by the user.
//
// Runs on the connection manager's thread; owned by the connection manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SDITokenType.h"
#include "SecureString.h"

class ClientIfcBase;
class ConnectPromptInfo;
class CRSASecurIDSDI;
class CSWSofTokenIfc;
class PromptEntry;
class UserPreferences;

class SDIMgr {
public:
    enum ResetFlags : uint32_t {
        RESET_TOKEN_STATE = 1,
        RESET_PIN = 2,
        RESET_USER_AND_GROUP = 4,
        RESET_ALL = 7,
    };
    enum PageState : uint32_t {
        PAGE_NONE = 0,
        PAGE_MAIN = 1,
        PAGE_NEXT_PASSCODE = 2,
        PAGE_NEXT_TOKENCODE = 3,
        PAGE_SYSTEM_PIN = 4,
        PAGE_USER_PIN = 5,
        PAGE_CHOOSE_PIN = 6,
    };

    explicit SDIMgr(ClientIfcBase& client);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // One token page; SDIMGR_ERROR_BAD_PARAMETER without an answer entry on
    // "main", "next_passcode" and "next_tokencode".
    long ProcessPromptData(bool authErrorFlag, std::string pageId, std::string authType, const PromptEntry* userEntry,
                           PromptEntry* answerEntry, std::string& message, const ConnectPromptInfo& prompt);
    // A group-selection page: "main" with the selected group's token flag.
    long ProcessPromptData(bool authErrorFlag, const PromptEntry& groupEntry, const PromptEntry* userEntry,
                           PromptEntry* answerEntry, std::string& message, const ConnectPromptInfo& prompt);
    // The user submitted; nothing to fill in without token software.
    long ProcessInputData(PromptEntry* answerEntry, const PromptEntry* pinEntry, const PromptEntry* userEntry);
    long UpdateSDIState(const PromptEntry& groupEntry);
    void reset(ResetFlags flags);
    void Cancel();

    static bool IsAuthTypeSDI(const std::string& authType);
    bool IsSDIActive();
    bool IsRSATokenSoftwareAvailable() const;
    bool IsSWSofTokenSoftwareAvailable() const;
    bool isSWActive();
    bool isSWEnabled() const { return false; }
    bool isRSASoftwareTokenType(UserPreferences& preferences);
    // PREFERENCEMGR_ERROR_NO_INSTANCE or the preference store's failure, with
    // an error notice. The pointer is valid while the store lives.
    long getUserPreferences(UserPreferences*& preferences);
    void LogTokenType(const char* function, int line, SDITokenType type);

    uint32_t getPageState() const { return m_pageState; }
    bool isChallengeActive() const { return m_bChallengeActive; }
    // The current page is answered without the user (a software token).
    bool isAutoRespond() const { return m_bAutoRespond; }
    SDITokenType getTokenType() const { return m_tokenType; }

    static const std::string sm_tstrMainPageID;
    static const std::string sm_tstrNextPasscodePageID;
    static const std::string sm_tstrNextTokencodePageID;
    static const std::string sm_tstrSyspinPageID;
    static const std::string sm_tstrUserpinPageID;
    static const std::string sm_tstrPinPageID;
    static const std::string sm_tstrSuccessPageID;
    static const std::string sm_tstrSDIAuthType;
    static const std::string sm_tstrSDIProxyAuthType;
    static const std::string sm_strSDIPinLabel;
    static const std::string sm_strSDIPasscodeLabel;
    static const std::string sm_strSDITokencodeLabel;
    static const std::string sm_strSDIPinPasscodeLabel;
    static const std::string sm_strSDIPasscodePinLabel;

private:
    long processMainPageDataForRSA(bool authErrorFlag, PromptEntry* answerEntry, std::string& message);
    void setLabel(PromptEntry* entry, const std::string& label);
    void storeTokenType(UserPreferences& preferences, SDITokenType type);

    ClientIfcBase& m_client;
    uint32_t m_authMode;
    std::unique_ptr<CRSASecurIDSDI> m_pRSASecurIDSDI;
    std::unique_ptr<CSWSofTokenIfc> m_pSWSofTokenIfc;
    SDITokenType m_tokenType;
    bool m_bChallengeActive;
    bool m_bAutoRespond;
    SecureString<std::string> m_pin;
    uint32_t m_pageState;
    std::string m_userName;
    std::string m_group;
};
