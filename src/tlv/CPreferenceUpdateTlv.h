// Preference update (id 17, type 7): the client sends the preferences in
// force to the agent, which acknowledges it. Settings are pairs of a
// repeated identifier attribute and a repeated value attribute; setting i is
// occurrence i of both.
#pragma once

#include <string>

#include "AutoPreferenceId.h"
#include "CIPCTLV.h"
#include "PreferenceTypes.h"

class CPreferenceUpdateTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_PREFERENCE_COUNT = 1,
        ATTR_PREFERENCE_ID = 2,
        ATTR_PREFERENCE_VALUE = 3,
        ATTR_AUTO_PREFERENCE_COUNT = 4,
        ATTR_AUTO_PREFERENCE_ID = 5,
        ATTR_AUTO_PREFERENCE_VALUE = 6,
        ATTR_PROFILE_NAME = 7,
    };

    // A request answered through `callback` (not null).
    CPreferenceUpdateTlv(long& result, IIpcResponseCB* callback);
    // A received update; TLV_ERROR_BAD_PARAMETER unless id 17, type 7.
    CPreferenceUpdateTlv(long& result, CIpcMessage& message);
    ~CPreferenceUpdateTlv() override;

    // Single values replace one already present; getters give
    // TLV_ERROR_NO_ATTRIBUTE (output unchanged) when missing.
    long setPreferenceCount(unsigned int count);
    long getPreferenceCount(unsigned int& count) const;
    long setAutoPreferenceCount(unsigned int count);
    long getAutoPreferenceCount(unsigned int& count) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;

    // Appends one setting (identifier, then value). A value of 65535
    // characters or more gives TLV_ERROR_MAX_VALUE_LEN_EXCEEDED and appends
    // nothing, so that the pairs stay aligned. Failures are logged.
    long addPreferenceSetting(PreferenceId id, const std::string& value);
    long addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value);
    // Setting `index` (from 0); TLV_ERROR_NO_ATTRIBUTE past the last one.
    // Outputs change only when read; failures are logged.
    long getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const;
    long getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id, std::string& value) const;

private:
    long addSetting(const char* function, unsigned short idType, unsigned short valueType, uint32_t id,
                    const std::string& value);
    long getSetting(const char* function, unsigned short idType, unsigned short valueType, unsigned int index,
                    uint32_t& id, std::string& value) const;
};
