/*
 * Builds and parses preference-update messages: the fixed id and type are passed to the base for
 * an outgoing request and checked against a received one. Counts and the profile name are single
 * attributes that replace any earlier value. Each setting appends one identifier attribute and one
 * value attribute through addSetting, so that getSetting can read setting i as occurrence i of
 * both. The public add and get methods differ only in the attribute pair they pass and the enum
 * the identifier is cast to.
 */
#include "CPreferenceUpdateTlv.h"

#include "CAppLog.h"

namespace {
const IPC_MESSAGE_ID kPreferenceUpdateId = IPC_MESSAGE_ID_PREFERENCE_UPDATE;
const IPC_MESSAGE_TYPE kPreferenceUpdateType = 7;

// Logs a failed call as an error, with the caller's function name, this file and the return code.
inline void logPreferenceUpdateFailure(const char* function, const char* callee, long rc)
{
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, callee,
                           static_cast<unsigned int>(rc), nullptr, nullptr);
}
}  // namespace

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, IIpcResponseCB* callback)
    : CIPCTLV(result, kPreferenceUpdateId, kPreferenceUpdateType, callback)
{
}

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    // The base has already parsed the message; this only checks its id and type against the
    // preference update's.
    checkReceived(result, kPreferenceUpdateId, kPreferenceUpdateType);
}

CPreferenceUpdateTlv::~CPreferenceUpdateTlv() {}

long CPreferenceUpdateTlv::setPreferenceCount(unsigned int count)
{
    // The count is stored as given. Adding settings does not change it, so the caller must set it
    // to match the number of settings.
    return setNumberAttribute(ATTR_PREFERENCE_COUNT, static_cast<uint32_t>(count));
}

long CPreferenceUpdateTlv::getPreferenceCount(unsigned int& count) const
{
    return getNumberAttribute(ATTR_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::setAutoPreferenceCount(unsigned int count)
{
    return setNumberAttribute(ATTR_AUTO_PREFERENCE_COUNT, static_cast<uint32_t>(count));
}

long CPreferenceUpdateTlv::getAutoPreferenceCount(unsigned int& count) const
{
    return getNumberAttribute(ATTR_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::SetProfileName(const std::string& name) { return setStringAttribute(ATTR_PROFILE_NAME, name); }

long CPreferenceUpdateTlv::GetProfileName(std::string& name) const { return getStringAttribute(ATTR_PROFILE_NAME, name); }

long CPreferenceUpdateTlv::addSetting(const char* function, unsigned short idType, unsigned short valueType,
                                      uint32_t id, const std::string& value)
{
    // Checked before the identifier goes in: an identifier without its value
    // would pair every later identifier with the wrong value.
    if (value.size() >= MAX_VALUE_LENGTH) {
        logPreferenceUpdateFailure(function, "CIPCTLV::AddAttribute", TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // The identifier is stored as its four raw bytes in host byte order, as a further occurrence
    // of idType.
    long rc = AddAttribute(idType, sizeof(id), reinterpret_cast<const unsigned char*>(&id));
    if (rc != 0) {
        logPreferenceUpdateFailure(function, "CIPCTLV::AddAttribute", rc);
        return rc;
    }
    rc = addStringValue(valueType, value);
    if (rc != 0) {
        logPreferenceUpdateFailure(function, "CIPCTLV::AddAttribute", rc);
    }
    return rc;
}

long CPreferenceUpdateTlv::getSetting(const char* function, unsigned short idType, unsigned short valueType,
                                      unsigned int index, uint32_t& id, std::string& value) const
{
    // The identifier at occurrence index is read first. If there is none, the value is never
    // looked at.
    long rc = getNumberAttribute(idType, id, index);
    if (rc != 0) {
        logPreferenceUpdateFailure(function, "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    // This reads the same occurrence index of the value type, so the pair matches only as long as
    // every add appended both halves.
    rc = getStringAttribute(valueType, value, index);
    if (rc != 0) {
        logPreferenceUpdateFailure(function, "CIPCTLV::getStringValue", rc);
    }
    return rc;
}

long CPreferenceUpdateTlv::addPreferenceSetting(PreferenceId id, const std::string& value)
{
    return addSetting(__FUNCTION__, ATTR_PREFERENCE_ID, ATTR_PREFERENCE_VALUE, id, value);
}

long CPreferenceUpdateTlv::addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value)
{
    return addSetting(__FUNCTION__, ATTR_AUTO_PREFERENCE_ID, ATTR_AUTO_PREFERENCE_VALUE, id, value);
}

long CPreferenceUpdateTlv::getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const
{
    uint32_t number = 0;
    // The identifier is read into a local, so id is assigned only when both the identifier and the
    // value were read. For example, index 2 with only two settings stored fails at the identifier
    // and leaves id unchanged.
    const long rc = getSetting(__FUNCTION__, ATTR_PREFERENCE_ID, ATTR_PREFERENCE_VALUE, index, number, value);
    if (rc == 0) {
        id = static_cast<PreferenceId>(number);
    }
    return rc;
}

long CPreferenceUpdateTlv::getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id,
                                                    std::string& value) const
{
    uint32_t number = 0;
    const long rc = getSetting(__FUNCTION__, ATTR_AUTO_PREFERENCE_ID, ATTR_AUTO_PREFERENCE_VALUE, index, number, value);
    if (rc == 0) {
        id = static_cast<AutoPreferenceId>(number);
    }
    return rc;
}
