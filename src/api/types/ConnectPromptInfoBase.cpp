/*
 * Holds one prompt set: an owned list of PromptEntry pointers plus message texts, button names and
 * flags. Entries added with addPromptEntry or insertPromptEntry become owned, and they are cleared
 * and deleted by reset, by removeMatchingPromptEntry or on destruction. Copies deep-copy each
 * entry. getMessage chooses among the authentication-error text, the catalog's certificate message
 * and the set message. setTunnelGroup rewrites the user-name and password entries from the chosen
 * group's attributes.
 */
#include "ConnectPromptInfoBase.h"

#include "CAppLog.h"
#include "MsgCatalog.h"
#include "ReturnCodes.h"
#include "SecureString.h"

namespace {

// Message text goes through SecureString::Reset rather than a plain clear before it is replaced.
void wipePromptText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

// Only these four entry kinds count as taking user input for isEmpty.
bool takesInput(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Combo || type == Prompt_SSO;
}

}  // namespace

ConnectPromptInfoBase::ConnectPromptInfoBase(std::string defaultSubmitButtonName)
    : m_defaultSubmitButtonName(std::move(defaultSubmitButtonName)),
      m_submitButtonName(m_defaultSubmitButtonName),
      m_type(ConnectPrompt_Default),
      m_canceled(false),
      m_responseError(UserResponseError_None),
      m_authError(0),
      m_hasEnrollmentCA(false),
      m_useEnrollmentCA(false),
      m_agentRequest(false),
      m_autoSubmit(false),
      m_promptOrigin(1)
{
    // The certificate message is read from the message catalog once, here; getMessage shows it for
    // groups that use no credentials.
    MsgCatalog::getMessage("Your client certificate will be used for authentication", m_defaultCertMessage);
}

ConnectPromptInfoBase::ConnectPromptInfoBase(const ConnectPromptInfoBase& other)
    : ConnectPromptInfoBase(std::string())
{
    *this = other;
}

ConnectPromptInfoBase& ConnectPromptInfoBase::operator=(const ConnectPromptInfoBase& other)
{
    if (this == &other)
        return *this;
    // reset deletes this object's own entries and wipes its message first. It leaves auto-submit,
    // origin and response error alone, so those are copied explicitly below.
    reset();
    for (const PromptEntry* entry : other.m_entries) {
        // Null entries of the source are dropped, and every other entry is copied, so the two
        // objects never share an entry.
        if (entry != nullptr)
            m_entries.push_back(new PromptEntry(*entry));
    }
    wipePromptText(m_message);
    m_message = other.m_message;
    m_defaultCertMessage = other.m_defaultCertMessage;
    m_authErrorMessage = other.m_authErrorMessage;
    m_defaultSubmitButtonName = other.m_defaultSubmitButtonName;
    m_submitButtonName = other.m_submitButtonName;
    m_type = other.m_type;
    m_canceled = other.m_canceled;
    m_hasEnrollmentCA = other.m_hasEnrollmentCA;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_agentRequest = other.m_agentRequest;
    m_autoSubmit = other.m_autoSubmit;
    m_promptOrigin = other.m_promptOrigin;
    m_responseError = other.m_responseError;
    m_authError = other.m_authError;
    return *this;
}

ConnectPromptInfoBase::~ConnectPromptInfoBase()
{
    reset();
}

void ConnectPromptInfoBase::deleteEntries()
{
    for (PromptEntry* entry : m_entries) {
        if (entry != nullptr) {
            entry->clearValue();
            delete entry;
        }
    }
    m_entries.clear();
}

void ConnectPromptInfoBase::reset()
{
    // The default button name, default certificate message, auto-submit flag, response error and
    // origin all survive a reset.
    deleteEntries();
    m_type = ConnectPrompt_Default;
    m_canceled = false;
    m_submitButtonName = m_defaultSubmitButtonName;
    wipePromptText(m_message);
    m_authError = 0;
    m_hasEnrollmentCA = false;
    m_useEnrollmentCA = false;
    m_agentRequest = false;
    m_authErrorMessage.clear();
}

void ConnectPromptInfoBase::setMessage(const std::string& message)
{
    if (&message == &m_message)
        return;
    wipePromptText(m_message);
    m_message = message;
}

const std::string& ConnectPromptInfoBase::getMessage() const
{
    // Priority: a non-empty authentication-error text while the error code is non-zero, then the
    // certificate message when a group list exists and its selected group uses no credentials,
    // else the set message. Example: with code 0 and a credential-less group selected, the
    // certificate message is returned even if setMessage was called.
    if (m_authError != 0 && !m_authErrorMessage.empty())
        return m_authErrorMessage;
    const PromptEntry* group = getPromptEntry(PromptEntry::GroupList);
    if (group != nullptr && !group->getGroupAttributes(group->getValue()).usesCredentials)
        return m_defaultCertMessage;
    return m_message;
}

void ConnectPromptInfoBase::setAuthenticationError(int code)
{
    m_authError = code;
}

int ConnectPromptInfoBase::getAuthenticationError() const
{
    return m_authError;
}

bool ConnectPromptInfoBase::hasAuthenticationError() const
{
    return m_authError != 0;
}

void ConnectPromptInfoBase::setAuthenticationErrorMessage(const std::string& message)
{
    m_authErrorMessage = message;
}

std::string ConnectPromptInfoBase::getAuthenticationErrorMessage() const
{
    return m_authErrorMessage;
}

void ConnectPromptInfoBase::addPromptEntry(PromptEntry* entry)
{
    // The object takes ownership; the entry is deleted by reset, by removeMatchingPromptEntry or
    // on destruction.
    m_entries.push_back(entry);
}

void ConnectPromptInfoBase::insertPromptEntry(PromptEntry* entry)
{
    m_entries.push_front(entry);
}

void ConnectPromptInfoBase::removeMatchingPromptEntry(PromptType type)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (*it != nullptr && (*it)->getPromptType() == type) {
            (*it)->clearValue();
            delete *it;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectPromptInfoBase::clearPasswordData()
{
    for (PromptEntry* entry : m_entries) {
        if (entry->getPromptType() == Prompt_Password)
            entry->clearValue();
    }
}

const std::list<PromptEntry*>& ConnectPromptInfoBase::getListPromptEntry() const
{
    return m_entries;
}

uint32_t ConnectPromptInfoBase::countPromptEntry() const
{
    return static_cast<uint32_t>(m_entries.size());
}

void ConnectPromptInfoBase::getListPromptNames(std::list<std::string>& names) const
{
    for (const PromptEntry* entry : m_entries)
        names.push_back(entry->getPromptName());
}

PromptEntry* ConnectPromptInfoBase::getPromptEntry(const std::string& name) const
{
    PromptEntry* found = nullptr;
    // The loop does not stop at a match, so with duplicate names the last entry of that name is
    // returned; nullptr when none matches.
    for (PromptEntry* entry : m_entries) {
        if (entry->getPromptName() == name)
            found = entry;
    }
    return found;
}

PromptEntry* ConnectPromptInfoBase::getFirstPromptEntryOfType(PromptType type) const
{
    for (PromptEntry* entry : m_entries) {
        if (entry->getPromptType() == type)
            return entry;
    }
    return nullptr;
}

void ConnectPromptInfoBase::setConnectPromptType(ConnectPromptType type)
{
    m_type = type;
}

ConnectPromptType ConnectPromptInfoBase::getConnectPromptType() const
{
    return m_type;
}

void ConnectPromptInfoBase::setCanceled(bool canceled)
{
    m_canceled = canceled;
}

bool ConnectPromptInfoBase::isCanceled() const
{
    return m_canceled;
}

void ConnectPromptInfoBase::setSubmitButtonName(const std::string& name)
{
    m_submitButtonName = name;
}

const std::string& ConnectPromptInfoBase::getSubmitButtonName() const
{
    return m_submitButtonName;
}

void ConnectPromptInfoBase::setHasEnrollmentCA(bool has)
{
    m_hasEnrollmentCA = has;
}

bool ConnectPromptInfoBase::hasEnrollmentCA() const
{
    return m_hasEnrollmentCA;
}

void ConnectPromptInfoBase::setUseEnrollmentCA(bool use)
{
    m_useEnrollmentCA = use;
}

bool ConnectPromptInfoBase::useEnrollmentCA() const
{
    return m_useEnrollmentCA;
}

void ConnectPromptInfoBase::setAgentRequest(bool agentRequest)
{
    m_agentRequest = agentRequest;
}

bool ConnectPromptInfoBase::isAgentRequest() const
{
    return m_agentRequest;
}

void ConnectPromptInfoBase::setAutoSubmit(bool autoSubmit)
{
    m_autoSubmit = autoSubmit;
}

bool ConnectPromptInfoBase::isAutoSubmit() const
{
    return m_autoSubmit;
}

void ConnectPromptInfoBase::setResponseError(UserResponseError error)
{
    m_responseError = error;
}

UserResponseError ConnectPromptInfoBase::getResponseError() const
{
    return m_responseError;
}

void ConnectPromptInfoBase::setPromptOrigin(uint32_t origin)
{
    m_promptOrigin = origin;
}

uint32_t ConnectPromptInfoBase::getPromptOrigin() const
{
    return m_promptOrigin;
}

bool ConnectPromptInfoBase::valid() const
{
    // getMessage is used, so an authentication-error text alone also makes the prompt valid; a
    // default-type prompt is valid even with nothing in it.
    return !getMessage().empty() || !m_entries.empty() || m_hasEnrollmentCA || m_type == ConnectPrompt_Default;
}

bool ConnectPromptInfoBase::isEmpty() const
{
    // An empty list counts as empty, and so does one whose entries are all disabled, hidden or of
    // a non-input kind.
    for (const PromptEntry* entry : m_entries) {
        if (entry->isEnabled() && entry->isVisible() && takesInput(entry->getPromptType()))
            return false;
    }
    return true;
}

bool ConnectPromptInfoBase::setTunnelGroup(const std::string& group)
{
    PromptEntry* groupEntry = getPromptEntry(PromptEntry::GroupList);
    // Without a group list entry, or with an empty group, nothing changes and false is returned.
    if (groupEntry == nullptr || group.empty())
        return false;
    if (!groupEntry->setValue(group)) {
        VLM_LOG_RC('E', "PromptEntry::setValue", GLOBAL_ERROR_BAD_PARAMETER);
        return false;
    }
    // A successful group change drops any stored authentication-error text, so getMessage stops
    // showing it.
    m_authErrorMessage.clear();

    // Attributes are keyed by the text the caller gave, not by the label stored.
    const PromptEntryBase::GroupAttributes& attributes = groupEntry->getGroupAttributes(group);
    for (PromptEntry* entry : m_entries) {
        const PromptType type = entry->getPromptType();
        if (type != Prompt_Input && type != Prompt_Password)
            continue;
        // A field is editable only for a group that uses credentials; a second-authentication
        // field also needs the group to allow second authentication.
        bool editable = attributes.usesCredentials &&
                        (attributes.secondAuthentication || !entry->getSingleAttributes().secondAuthenticationField);
        std::string newValue;
        if (entry->getPromptName() == PromptEntry::Username) {
            newValue = attributes.userName;
            editable = editable && attributes.userNameEditable;
        } else if (entry->getPromptName() == PromptEntry::SecondaryUsername) {
            newValue = attributes.secondaryUserName;
            editable = editable && attributes.secondaryUserNameEditable;
        }
        // A value is overwritten only when the field was disabled or becomes read-only, so text
        // typed into a field that stays editable is kept. Fields other than the two user names get
        // an empty value. Example: userNameEditable false with userName u1 sets the user-name
        // field to u1 and disables it, and it stays visible because its value is non-empty.
        if (!(entry->isEnabled() && editable))
            entry->setValue(newValue);
        entry->setEnabled(editable);
        // A read-only field stays visible only when it has a value, so a read-only empty password
        // field is hidden.
        entry->setVisible(editable || !entry->getValue().empty());
    }
    return true;
}

std::string ConnectPromptInfoBase::toString() const
{
    std::list<std::string> names;
    getListPromptNames(names);
    std::string text;
    for (const std::string& name : names) {
        const PromptEntry* entry = getPromptEntry(name);
        if (!text.empty())
            text += "\n";
        // One line per entry: label, value and true value separated by tabs; because each entry is
        // found by name, entries sharing a name all print the last one.
        text += "label: " + entry->getPromptLabel() + "\tvalue: " + entry->getValue() +
                "\ttrue value: " + entry->getTrueValue();
    }
    return text;
}
