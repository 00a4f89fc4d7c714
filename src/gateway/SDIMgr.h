// Token pages of the gateway's one-time-password forms. Still missing: the
// page handling itself (token state, kept PIN, page ids, labels); this
// system has no token software, so pages pass through unchanged and no
// page is answered without the user.
#pragma once

#include <cstdint>
#include <string>

class ClientIfcBase;
class ConnectPromptInfo;
class PromptEntry;

class SDIMgr {
public:
    enum ResetFlags : uint32_t {
        RESET_TOKEN_STATE = 1,
        RESET_PIN = 2,
        RESET_USER_AND_GROUP = 4,
        RESET_ALL = 7,
    };

    explicit SDIMgr(ClientIfcBase& client);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // One token page; 0 (the page is left as the gateway sent it).
    long ProcessPromptData(bool authErrorFlag, std::string pageId, std::string authType, const PromptEntry* userEntry,
                           PromptEntry* answerEntry, std::string& message, const ConnectPromptInfo& prompt);
    // A group-selection page; 0.
    long ProcessPromptData(bool authErrorFlag, const PromptEntry& groupEntry, const PromptEntry* userEntry,
                           PromptEntry* answerEntry, std::string& message, const ConnectPromptInfo& prompt);
    // Fills in answers when the user submits; 0.
    long ProcessInputData(PromptEntry* answerEntry, const PromptEntry* pinEntry, const PromptEntry* userEntry);
    // The user changed the group selection; 0.
    long UpdateSDIState(const PromptEntry& groupEntry);
    void reset(ResetFlags flags);
    void Cancel();

    // True exactly for "sdi" and "sdi-via-proxy".
    static bool IsAuthTypeSDI(const std::string& authType);
    // Always false here: no token software.
    bool IsSDIActive() const;
    // Whether the reply handling may answer the current page without the user.
    bool isAutoRespond() const { return m_bAutoRespond; }
    void clearAutoRespond() { m_bAutoRespond = false; }

private:
    ClientIfcBase& m_client;
    bool m_bAutoRespond;
    std::string m_group;
};
