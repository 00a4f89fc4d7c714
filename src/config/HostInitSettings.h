// The "ClientInitialization" section of one client profile, or the merge of
// every profile's section: a full preference set that takes the profile's
// values and attribute flags, the backup servers and certificate pins, the
// certificate-match, enrolment and trusted-server sections, and every other
// element's text as a name-value pair. Filled by four element events;
// refused elements, attributes and values are logged and skipped, nothing
// fails. No lock: the profile manager serialises access.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "NVAttributes.h"
#include "PreferenceTypes.h"

class CertificateEnrollment;
class CertificateMatch;
class PreferenceInfo;
class SecureTNDServerList;

class HostInitSettings : public NVAttributes {
public:
    // No sections, a new default preference set.
    HostInitSettings();
    virtual ~HostInitSettings();
    HostInitSettings(const HostInitSettings&) = delete;
    HostInitSettings& operator=(const HostInitSettings&) = delete;

    // Deletes the sections and the preference set; the pointers become null.
    void releaseResources();
    // As constructed, except that the name-value pairs stay.
    void Reset();

    // Start tag of an element of the section.
    void setActiveElement(const std::string& name);
    void setActiveElement(PreferenceId id);
    // Attribute of the element just started.
    void setAttribute(const std::string& name, const std::string& value);
    // Text of the active element, at its end tag.
    void setActiveElementValue(const std::string& value);
    void setActiveElementValue(bool value);
    // End tag of an element of the section.
    void setEndElement(const std::string& name);
    void addBackupServer(std::string server);

    // The preference's value is exactly "true"; false when missing (logged
    // when the preference is valid here).
    bool isEnabled(PreferenceId id) const;
    // The preference's flag; false when missing (logged).
    bool isEnabled(PreferenceId id, PreferenceAttribute attribute) const;
    // The preference's value equals text; false when missing (logged).
    bool compareValue(PreferenceId id, const std::string& text) const;
    // Trusted DNS domains or servers hold a value.
    bool isTNDRulesConfigured() const;
    // A trusted server list exists.
    bool isEnabledSecureTND() const;
    // Rank of a network policy value, "Connect" 0 to "DoNothing" 3, else 4
    // (logged when not empty).
    int getTNDPRL(const std::string& policy) const;
    // A non-negative decimal number at the start of text; 0 (logged) otherwise.
    int tstringToInt(const std::string& text) const;
    // The enrolment section; null when the profile has none.
    CertificateEnrollment* getCertificateEnrollment() const;

    // Merges another profile's settings into these (the default settings).
    void mergeWith(HostInitSettings& other);

    static const std::string CertMatch;
    static const std::string CertEnrollment;
    static const std::string TrueString;
    static const std::string FalseString;
    static const std::string BackupServerList;
    static const std::string AutomaticVpnPolicy;
    static const std::string CertificatePinList;
    static const std::string sm_MobilePolicy;
    static const std::string sm_MobilePolicyMaximumTimeoutMinutes;
    static const std::string sm_MobilePolicyMinimumPasswordLength;
    static const std::string sm_MobilePolicyPasswordComplexity;
    static const std::string SecureTND;

private:
    // The value of id in this set; false, without a log, when not held.
    bool getPreferenceValue(PreferenceId id, std::string& value) const;
    // Setting values and flags through this object's own events.
    void setPreferenceValueByEvent(PreferenceId id, const std::string& value);
    void setPreferenceAttributeByEvent(PreferenceId id, PreferenceAttribute attribute, bool value);
    // Copies other's value of id here; false (logged with text, may be null)
    // when other's set lacks it.
    bool copyPreference(const HostInitSettings& other, PreferenceId id, const char* text);
    // Sets "true" here when off here and on in other.
    void enableWhenOtherEnabled(const HostInitSettings& other, PreferenceId id);
    // Sets "false" here when on here and off in other.
    void disableWhenOtherDisabled(const HostInitSettings& other, PreferenceId id);
    // Sets each flag that other has and this has not.
    void takeFlagsFromOther(const HostInitSettings& other, PreferenceId id);
    void mergeTrustedNetworkPolicies(HostInitSettings& other);

    std::string m_ActiveElementName;

public:
    CertificateMatch* m_pCertificateMatch;

private:
    bool m_bInCertificateMatch;
    bool m_bServiceDisableCleared;

public:
    CertificateEnrollment* m_pCertificateEnrollment;

private:
    bool m_bInCertificateEnrollment;
    SecureTNDServerList* m_pSecureTNDServerList;
    bool m_bInSecureTND;

public:
    std::list<std::string> m_BackupServerList;
    std::list<std::string> m_CertificatePinList;

private:
    bool m_bInMobilePolicy;
    bool m_bDeviceLockDone;

public:
    PreferenceInfo* m_pPreferenceInfo;

private:
    PreferenceId m_ActivePreference;
    uint32_t m_NextPosition;
};
