// One field of a prompt set: name, label, kind, value and options, with the
// per-group and per-field attributes. Plain-text values (text, password,
// hidden and single-sign-on fields) are wiped whenever they are replaced or
// cleared and when the entry is destroyed. Not thread-safe: the prompt set
// that holds an entry guards it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_set>

#include "PromptType.h"

class PromptEntryBase {
public:
    // What one tunnel group of the gateway's form says about the credentials.
    struct GroupAttributes {
        bool usesCredentials = true;
        bool tokenAuthentication = false;
        bool userNameEditable = true;
        std::string userName;
        bool secondaryUserNameEditable = true;
        std::string secondaryUserName;
        bool secondAuthentication = false;

        // Makes this record a copy of source; nothing when source is this.
        void deepCopy(const GroupAttributes& source);
    };

    // Per-field attributes; the sign-on fields are set only for a single
    // sign-on field.
    struct SingleAttributes {
        bool secondAuthenticationField = false;
        std::string ssoLoginAddress;
        std::string ssoFinalAddress;
        std::string ssoTokenCookieName;
        std::string ssoErrorCookieName;
        uint32_t number = 0;
        std::string ssoUserAgent;
        bool externalBrowser = false;
        std::unordered_set<std::string> hosts;

        void deepCopy(const SingleAttributes& source);
    };

    // valueOptions maps option labels to option values: kept for a list, set
    // to "true"/"false" for a check box, dropped for every other kind. The
    // value is stored as given.
    PromptEntryBase(std::string name, std::string label, PromptType type, const std::string& value,
                    std::map<std::string, std::string> valueOptions);
    // A copy that shares nothing with the source.
    PromptEntryBase(const PromptEntryBase& other);
    PromptEntryBase& operator=(const PromptEntryBase& other);
    // Wipes a plain-text value.
    virtual ~PromptEntryBase();

    void deepCopy(const PromptEntryBase& other);

    // Wipes and empties a plain-text value; true when it wiped one.
    bool clearValue();
    // Plain-text kinds take any text; a list or check box takes an option
    // label, or an option value (stored as its label). False, value
    // unchanged, for any other text and for kinds that take no value.
    bool setValue(const std::string& value);
    const std::string& getValue() const;
    // The option value of the stored label, or the stored value itself.
    const std::string& getTrueValue() const;

    const std::string& getPromptName() const;
    const std::string& getPromptLabel() const;
    void setPromptLabel(std::string label);
    PromptType getPromptType() const;
    // The option labels in label order.
    const std::list<std::string>& getValueOptions() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isVisible() const;
    void setVisible(bool visible);
    bool isEntryGroup() const;
    void setEntryGroup(bool isEntryGroup);
    // True for banners, status texts and hidden fields.
    bool isReadOnly() const;

    // The group's record, or DefaultGroupAttributes when it has none.
    const GroupAttributes& getGroupAttributes(const std::string& groupLabel) const;
    void setGroupAttributesMap(const std::map<std::string, GroupAttributes>& groups);
    static void copyGroupAttributesMap(const std::map<std::string, GroupAttributes>& from,
                                       std::map<std::string, GroupAttributes>& to);
    uint64_t GetGroupAttributesCount() const;

    const SingleAttributes& getSingleAttributes() const;
    void setSingleAttributes(const SingleAttributes& attributes);

    static const std::string EmptyString;
    static const GroupAttributes DefaultGroupAttributes;
    static const std::list<std::string> EmptyList;
    static const std::map<std::string, std::string> EmptyLabelValues;

private:
    static bool holdsPlainText(PromptType type);

    std::string m_name;
    std::string m_label;
    PromptType m_type;
    std::string m_value;
    std::map<std::string, std::string> m_valueOptions;
    std::list<std::string> m_optionLabels;
    bool m_isEntryGroup;
    bool m_enabled;
    bool m_visible;
    std::map<std::string, GroupAttributes> m_groupAttributes;
    SingleAttributes m_singleAttributes;
};
