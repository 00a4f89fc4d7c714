// Everything the user is asked in one authentication step: a message, an
// ordered list of fields owned by the set, the kind of step, the submit
// button's caption and a few flags. Copies are deep: no entry is shared
// between two sets. The message and the fields' plain-text values are wiped
// when replaced, reset or destroyed. Not thread-safe: the owner guards it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "ConnectPromptType.h"
#include "PromptEntry.h"

class ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfoBase(std::string defaultSubmitButtonName);
    ConnectPromptInfoBase(const ConnectPromptInfoBase& other);
    ConnectPromptInfoBase& operator=(const ConnectPromptInfoBase& other);
    virtual ~ConnectPromptInfoBase();

    // Wipes and deletes every entry and the message and clears the kind and
    // the flags; keeps the auto-submit flag, the response error and the
    // prompt origin.
    void reset();

    void setMessage(const std::string& message);
    // The authentication-error message when an error is set and the message
    // is not empty; else, with a group list, the message when the selected
    // group uses credentials and the client-certificate message when it does
    // not; else the message.
    const std::string& getMessage() const;

    void setAuthenticationError(int code);
    int getAuthenticationError() const;
    bool hasAuthenticationError() const;
    void setAuthenticationErrorMessage(const std::string& message);
    std::string getAuthenticationErrorMessage() const;

    // Append, or put first; the set takes ownership (not null).
    void addPromptEntry(PromptEntry* entry);
    void insertPromptEntry(PromptEntry* entry);
    // Deletes every entry of that type.
    void removeMatchingPromptEntry(PromptType type);
    // Wipes the value of every password entry.
    void clearPasswordData();

    const std::list<PromptEntry*>& getListPromptEntry() const;
    uint32_t countPromptEntry() const;
    // Appends the entries' names in list order; names is not emptied first.
    void getListPromptNames(std::list<std::string>& names) const;
    // The last entry with exactly that name, or null. Owned by the set.
    PromptEntry* getPromptEntry(const std::string& name) const;
    // The first entry of that type, or null. Owned by the set.
    PromptEntry* getFirstPromptEntryOfType(PromptType type) const;

    void setConnectPromptType(ConnectPromptType type);
    ConnectPromptType getConnectPromptType() const;
    void setCanceled(bool canceled);
    bool isCanceled() const;
    void setSubmitButtonName(const std::string& name);
    const std::string& getSubmitButtonName() const;
    void setHasEnrollmentCA(bool has);
    bool hasEnrollmentCA() const;
    void setUseEnrollmentCA(bool use);
    bool useEnrollmentCA() const;
    void setAgentRequest(bool agentRequest);
    bool isAgentRequest() const;
    void setAutoSubmit(bool autoSubmit);
    bool isAutoSubmit() const;
    void setResponseError(UserResponseError error);
    UserResponseError getResponseError() const;
    // 1 by default, 2 for a set delivered while a connect request is active.
    void setPromptOrigin(uint32_t origin);
    uint32_t getPromptOrigin() const;

    // True when there is a message to show, an entry, an enrolment authority,
    // or the kind is the default one.
    bool valid() const;
    // True unless some entry is enabled, visible and takes input (text,
    // password, list or single sign-on).
    bool isEmpty() const;
    // Selects the group (a label or option value of the group list) and fits
    // the text and password entries to its attributes. False, nothing changed,
    // without a group list, for an empty group or one the list refuses.
    bool setTunnelGroup(const std::string& group);
    // Diagnostics only: label, value and true value of every entry, password
    // values included; never log it.
    std::string toString() const;

private:
    void deleteEntries();

    std::string m_message;
    std::string m_defaultCertMessage;
    std::string m_authErrorMessage;
    std::string m_defaultSubmitButtonName;
    std::string m_submitButtonName;
    std::list<PromptEntry*> m_entries;
    ConnectPromptType m_type;
    bool m_canceled;
    UserResponseError m_responseError;
    int32_t m_authError;
    bool m_hasEnrollmentCA;
    bool m_useEnrollmentCA;
    bool m_agentRequest;
    bool m_autoSubmit;
    uint32_t m_promptOrigin;
};
