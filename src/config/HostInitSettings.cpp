/*
 * Builds one profile's client-initialization settings from parser events (start tag, attribute,
 * text, end tag) and merges several such settings into one. Each event goes first to an open
 * certificate-match, certificate-enrollment or trusted-HTTPS-server section, which keeps receiving
 * events until its own end tag; otherwise the element name is mapped to a preference id, and its
 * text and attribute flags are written to the owned PreferenceInfo set, while names without a
 * valid preference become name-value pairs. setActiveElement records m_ActiveElementName and
 * m_ActivePreference, setAttribute and setActiveElementValue act on them, and setEndElement marks
 * the preference available, orders it and clears them. A MobilePolicy block is turned into
 * device-lock preferences, and only the first such block counts. mergeWith replays another
 * object's values through these same event methods, so the same routing and gates apply to merged
 * values.
 */
#include "HostInitSettings.h"

#include "CAppLog.h"
#include "CertificateEnrollment.h"
#include "CertificateMatch.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "PreferenceInfoBase.h"
#include "ProfileNumbers.h"
#include "ReturnCodes.h"
#include "SecureTNDServerList.h"

// Section and element names are matched against incoming tags by exact, case-sensitive string
// equality.
const std::string HostInitSettings::CertMatch = "CertificateMatch";
const std::string HostInitSettings::CertEnrollment = "CertificateEnrollment";
// Attribute values count as set only when they equal this string exactly, so "True" or "1" read as
// off.
const std::string HostInitSettings::TrueString = "true";
const std::string HostInitSettings::FalseString = "false";
const std::string HostInitSettings::BackupServerList = "BackupServerList";
const std::string HostInitSettings::AutomaticVpnPolicy = "AutomaticVPNPolicy";
const std::string HostInitSettings::CertificatePinList = "CertificatePinList";
// MobilePolicy opens the device-lock block; the three attribute names below are the only ones that
// block translates.
const std::string HostInitSettings::sm_MobilePolicy = "MobilePolicy";
const std::string HostInitSettings::sm_MobilePolicyMaximumTimeoutMinutes = "MaximumTimeoutMinutes";
const std::string HostInitSettings::sm_MobilePolicyMinimumPasswordLength = "MinimumPasswordLength";
const std::string HostInitSettings::sm_MobilePolicyPasswordComplexity = "PasswordComplexity";
const std::string HostInitSettings::SecureTND = "TrustedHttpsServerList";

namespace {
// Origin name logged when a lookup in a preference set fails.
const char* const kGetPreference = "PreferenceInfo::getPreference";

// A range test, so it holds only while the device-lock ids stay adjacent in PreferenceId, from
// DeviceLockRequired to DeviceLockPasswordComplexity.
bool isDeviceLockPreference(PreferenceId id)
{
    return id >= DeviceLockRequired && id <= DeviceLockPasswordComplexity;
}
}  // namespace

// Only the preference set is created here; each section object is allocated when its start tag
// first arrives.
HostInitSettings::HostInitSettings()
    : m_pCertificateMatch(nullptr),
      m_bInCertificateMatch(false),
      m_bServiceDisableCleared(false),
      m_pCertificateEnrollment(nullptr),
      m_bInCertificateEnrollment(false),
      m_pSecureTNDServerList(nullptr),
      m_bInSecureTND(false),
      m_bInMobilePolicy(false),
      m_bDeviceLockDone(false),
      m_pPreferenceInfo(PreferenceInfoBase::createDefaultPreferenceInfo()),
      m_ActivePreference(UnknownPreference),
      m_NextPosition(0)
{
}

HostInitSettings::~HostInitSettings()
{
    releaseResources();
}

// Each pointer is set to null after deletion, so a second call, such as Reset followed by the
// destructor, deletes nothing twice.
void HostInitSettings::releaseResources()
{
    delete m_pCertificateMatch;
    m_pCertificateMatch = nullptr;
    delete m_pCertificateEnrollment;
    m_pCertificateEnrollment = nullptr;
    delete m_pPreferenceInfo;
    m_pPreferenceInfo = nullptr;
    delete m_pSecureTNDServerList;
    m_pSecureTNDServerList = nullptr;
}

// releaseResources removes the sections, so the next section start tag allocates a fresh object
// instead of logging a second definition.
void HostInitSettings::Reset()
{
    releaseResources();
    m_ActiveElementName.clear();
    m_bInCertificateMatch = false;
    m_bServiceDisableCleared = false;
    m_bInCertificateEnrollment = false;
    m_bInSecureTND = false;
    m_bInMobilePolicy = false;
    m_bDeviceLockDone = false;
    m_BackupServerList.clear();
    m_CertificatePinList.clear();
    m_ActivePreference = UnknownPreference;
    m_NextPosition = 0;
    // Needed because releaseResources left the set null; without it every later value would be
    // logged and dropped.
    m_pPreferenceInfo = PreferenceInfoBase::createDefaultPreferenceInfo();
}

void HostInitSettings::setActiveElement(const std::string& name)
{
    // Section start names are tested before the inside-section flags, so a repeated
    // CertificateMatch inside an open one keeps the existing object, logs an error and lets that
    // object receive the new block's events.
    if (name == CertMatch) {
        m_bInCertificateMatch = true;
        if (m_pCertificateMatch == nullptr)
            m_pCertificateMatch = new CertificateMatch();
        else
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch", GLOBAL_ERROR_UNEXPECTED,
                           "CertificateMatch being defined a second time.");
        return;
    }
    // While the match section is open, every other start tag goes to it, including
    // CertificateEnrollment and TrustedHttpsServerList, because this test comes before theirs.
    if (m_bInCertificateMatch) {
        m_pCertificateMatch->setActiveElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_bInCertificateEnrollment = true;
        if (m_pCertificateEnrollment == nullptr)
            m_pCertificateEnrollment = new CertificateEnrollment();
        else
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateEnrollment", GLOBAL_ERROR_UNEXPECTED,
                           "CertificateEnrollment being defined a second time.");
        return;
    }
    if (m_bInCertificateEnrollment) {
        m_pCertificateEnrollment->setActiveElement(name);
        return;
    }
    if (name == SecureTND) {
        m_bInSecureTND = true;
        if (m_pSecureTNDServerList == nullptr)
            m_pSecureTNDServerList = new SecureTNDServerList();
        else
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "TrustedHttpsServerList", GLOBAL_ERROR_UNEXPECTED,
                           "TrustedHttpsServerList being defined a second time.");
        return;
    }
    if (m_bInSecureTND) {
        m_pSecureTNDServerList->setActiveElement(name);
        return;
    }
    // Only a flag is set; the block's attributes then arrive through setAttribute and are
    // rewritten as device-lock preferences.
    if (name == sm_MobilePolicy) {
        m_bInMobilePolicy = true;
        return;
    }

    // The name is kept even when it maps to no valid preference, so the text that follows can be
    // stored as a name-value pair.
    m_ActiveElementName = name;
    m_ActivePreference = PreferenceBase::getPreferenceIdFromName(name);
    // Once the first device-lock block has closed, device-lock elements are refused: with the name
    // cleared, their text is dropped and their attributes are logged as unrecognized.
    if (m_bDeviceLockDone && isDeviceLockPreference(m_ActivePreference)) {
        m_ActiveElementName.clear();
        return;
    }
    // Inside MobilePolicy the DeviceLockRequired element needs no text: its start tag alone stores
    // "true".
    if (m_bInMobilePolicy && m_ActivePreference == DeviceLockRequired)
        setActiveElementValue(TrueString);
}

// Converts the id back to a name, so ids follow the same section and device-lock rules as parsed
// tags.
void HostInitSettings::setActiveElement(PreferenceId id)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
}

void HostInitSettings::setAttribute(const std::string& name, const std::string& value)
{
    if (m_bInCertificateMatch) {
        m_pCertificateMatch->setAttribute(name, value);
        return;
    }
    if (m_bInCertificateEnrollment) {
        m_pCertificateEnrollment->setAttribute(name, value);
        return;
    }
    // Example: MinimumPasswordLength="6" makes DeviceLockMinimumPasswordLength the active element
    // and stores "6" in it. The active element is switched and not restored, and any other
    // attribute name in the block is ignored without a log.
    if (m_bInMobilePolicy && !m_bDeviceLockDone) {
        PreferenceId target = UnknownPreference;
        if (name == sm_MobilePolicyMaximumTimeoutMinutes)
            target = DeviceLockMaximumTimeoutMinutes;
        else if (name == sm_MobilePolicyMinimumPasswordLength)
            target = DeviceLockMinimumPasswordLength;
        else if (name == sm_MobilePolicyPasswordComplexity)
            target = DeviceLockPasswordComplexity;
        if (target != UnknownPreference) {
            setActiveElement(target);
            setActiveElementValue(value);
        }
        return;
    }
    // Reached for an attribute that has no active element, such as one that arrives after an end
    // tag cleared it.
    if (m_ActiveElementName.empty()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "inline", GLOBAL_ERROR_UNEXPECTED,
                       "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    // Elements kept as name-value pairs end up here and are skipped; only UnknownPreference is
    // logged.
    if (!PreferenceBase::isValidPreference(m_ActivePreference)) {
        if (m_ActivePreference == UnknownPreference)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Invalid preference ID or not handling attributes for element %s",
                          m_ActiveElementName.c_str());
        return;
    }
    Preference* preference = nullptr;
    // A preference that is valid in general but absent from this set is skipped without a log.
    if (m_pPreferenceInfo == nullptr || !m_pPreferenceInfo->getPreference(m_ActivePreference, preference))
        return;

    const PreferenceAttribute attribute = PreferenceBase::getAttributeIdFromName(name);
    // Any attribute id ordered after PostAuthVerification counts as unrecognized, so this test
    // depends on the order of PreferenceAttribute.
    if (attribute > PostAuthVerification) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference::getAttributeIdFromName", GLOBAL_ERROR_UNEXPECTED,
                       "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    // Any value other than exactly "true" clears the flag.
    const bool enabled = (value == TrueString);
    // UserControllable is the only flag behind extra gates; every other flag is written directly.
    if (attribute != UserControllable) {
        preference->setPreferenceAttribute(attribute, enabled);
        return;
    }
    const std::string preferenceName = PreferenceBase::getPreferenceNameFromId(m_ActivePreference);
    // Without UserControlAllowed the request is refused and logged, even when it asks for false,
    // and the flag stays as it was.
    if (!preference->getPreferenceAttribute(UserControlAllowed)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED,
                       "Attempt to allow user control on %s", preferenceName.c_str());
        return;
    }
    // A parent takes the value as given; a child may be user-controllable only while its parent
    // already is.
    if (PreferenceBase::isParentPreference(m_ActivePreference)) {
        preference->setPreferenceAttribute(UserControllable, enabled);
        return;
    }
    Preference* parent = nullptr;
    // The parent's flag is read as it stands now, so the parent's own attribute must have been
    // handled first. A set that lacks the parent leaves the child unchanged.
    if (!m_pPreferenceInfo->getPreference(PreferenceBase::getParentId(m_ActivePreference), parent)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid profile structure. Parent of %s has not been added",
                      preferenceName.c_str());
        return;
    }
    if (parent->getPreferenceAttribute(UserControllable)) {
        preference->setPreferenceAttribute(UserControllable, enabled);
        return;
    }
    // Example: if the parent is not user-controllable and the child asks for "true", the child is
    // forced to false and a warning is logged; asking for "false" gives the same result without a
    // log.
    preference->setPreferenceAttribute(UserControllable, false);
    if (enabled)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Child preference %s cannot be User Controllable in the profile if its parent is not.",
                      preferenceName.c_str());
}

// Text goes to an open section first, tested in the same order as start tags.
void HostInitSettings::setActiveElementValue(const std::string& value)
{
    if (m_bInCertificateMatch) {
        m_pCertificateMatch->setActiveElementValue(value);
        return;
    }
    if (m_bInCertificateEnrollment) {
        m_pCertificateEnrollment->setActiveElementValue(value);
        return;
    }
    if (m_bInSecureTND) {
        m_pSecureTNDServerList->setActiveElementValue(value);
        return;
    }
    // The name is cleared after one append, so one BackupServerList element yields one server even
    // if more text events follow.
    if (m_ActiveElementName == BackupServerList) {
        m_BackupServerList.push_back(value);
        m_ActiveElementName.clear();
        return;
    }
    // The name is kept here, so each text event appends: two events "a" and "b" give the pin list
    // {a, b}.
    if (m_ActiveElementName == CertificatePinList) {
        m_CertificatePinList.push_back(value);
        return;
    }
    // Text with no active element, such as after an end tag or for a refused device-lock element,
    // is dropped without a log.
    if (m_ActiveElementName.empty())
        return;
    // Elements without a valid preference keep their text as a name-value pair under the element
    // name.
    if (!PreferenceBase::isValidPreference(m_ActivePreference)) {
        addNVPair(m_ActiveElementName, value);
        return;
    }
    const std::string preferenceName = PreferenceBase::getPreferenceNameFromId(m_ActivePreference);
    Preference* preference = nullptr;
    if (m_pPreferenceInfo == nullptr || !m_pPreferenceInfo->getPreference(m_ActivePreference, preference)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to get preference %s", preferenceName.c_str());
        return;
    }
    // A value the preference refuses is logged and otherwise ignored.
    if (!preference->setPreferenceValue(value))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to set value \"%s\" for preference \"%s\"", value.c_str(),
                      preferenceName.c_str());
}

// Stores "true" or "false" through the string overload, so all of its routing applies.
void HostInitSettings::setActiveElementValue(bool value)
{
    setActiveElementValue(value ? TrueString : FalseString);
}

void HostInitSettings::setEndElement(const std::string& name)
{
    // Closing a section only clears its flag. The object stays for the getters and later checks,
    // and another start tag of the same name reuses it.
    if (name == CertMatch) {
        m_bInCertificateMatch = false;
        return;
    }
    if (m_bInCertificateMatch) {
        m_pCertificateMatch->setEndElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_bInCertificateEnrollment = false;
        return;
    }
    if (m_bInCertificateEnrollment) {
        m_pCertificateEnrollment->setEndElement(name);
        return;
    }
    // The collected list is written as one formatted value into TrustedHttpsServerList when both
    // the set and that preference exist; this path returns before the Available flag and position
    // handling below.
    if (name == SecureTND) {
        m_bInSecureTND = false;
        m_ActivePreference = TrustedHttpsServerList;
        Preference* preference = nullptr;
        if (m_pPreferenceInfo != nullptr && m_pSecureTNDServerList != nullptr &&
            m_pPreferenceInfo->getPreference(TrustedHttpsServerList, preference))
            preference->setPreferenceValue(m_pSecureTNDServerList->getFormattedPrefValue());
        return;
    }
    if (m_bInSecureTND) {
        m_pSecureTNDServerList->setEndElement(name);
        return;
    }

    // The id is taken from the end tag's name rather than from m_ActivePreference, because
    // mobile-policy attributes may have switched the active element in between.
    m_ActivePreference = PreferenceBase::getPreferenceIdFromName(name);
    // Closing DeviceLockRequired ends the mobile-policy block and marks device lock as done, which
    // refuses every later device-lock element and stops the attribute translation.
    if (m_ActivePreference == DeviceLockRequired) {
        m_bInMobilePolicy = false;
        m_bDeviceLockDone = true;
    }
    // The end tag of a name-value element, or of any name without a valid preference, just clears
    // the active name.
    if (!PreferenceBase::isValidPreference(m_ActivePreference)) {
        m_ActiveElementName.clear();
        return;
    }
    Preference* preference = nullptr;
    if (m_pPreferenceInfo != nullptr && m_pPreferenceInfo->getPreference(m_ActivePreference, preference)) {
        // Every preference whose end tag arrives here is marked available.
        preference->setPreferenceAttribute(Available, true);
        // Trusted DNS domains and servers are read when this end tag arrives, so they count only
        // if their elements came earlier in the profile.
        if (m_ActivePreference == AutomaticVPNPolicy && !isTNDRulesConfigured()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured.");
            preference->setPreferenceAttribute(Available, false);
        }
        // The counter is handed over through a local, so movePreference cannot change it. It
        // advances only for a parent whose position comes back unchanged, which gives parents
        // slots 0, 1, 2 in end-tag order.
        unsigned int position = m_NextPosition;
        m_pPreferenceInfo->movePreference(preference, position);
        if (position == m_NextPosition && PreferenceBase::isParentPreference(m_ActivePreference))
            ++m_NextPosition;
    }
    // Cleared so that stray text or attributes before the next start tag are dropped or logged
    // instead of being applied to this preference.
    m_ActivePreference = UnknownPreference;
    m_ActiveElementName.clear();
}

void HostInitSettings::addBackupServer(std::string server)
{
    m_BackupServerList.push_back(std::move(server));
}

bool HostInitSettings::getPreferenceValue(PreferenceId id, std::string& value) const
{
    Preference* preference = nullptr;
    if (m_pPreferenceInfo == nullptr || !m_pPreferenceInfo->getPreference(id, preference))
        return false;
    value = preference->getPreferenceValue();
    return true;
}

bool HostInitSettings::isEnabled(PreferenceId id) const
{
    if (!PreferenceBase::isValidPreference(id))
        return false;
    std::string value;
    if (!getPreferenceValue(id, value)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

bool HostInitSettings::isEnabled(PreferenceId id, PreferenceAttribute attribute) const
{
    if (!PreferenceBase::isValidPreference(id))
        return false;
    Preference* preference = nullptr;
    if (m_pPreferenceInfo == nullptr || !m_pPreferenceInfo->getPreference(id, preference)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED, "%s",
                       PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    return preference->getPreferenceAttribute(attribute);
}

bool HostInitSettings::compareValue(PreferenceId id, const std::string& text) const
{
    if (!PreferenceBase::isValidPreference(id))
        return false;
    std::string value;
    if (!getPreferenceValue(id, value)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED, "%s",
                       PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    return value == text;
}

// A failed lookup leaves its string empty, so a missing preference counts the same as an empty
// one.
bool HostInitSettings::isTNDRulesConfigured() const
{
    std::string servers;
    std::string domains;
    getPreferenceValue(TrustedDNSServers, servers);
    getPreferenceValue(TrustedDNSDomains, domains);
    return !servers.empty() || !domains.empty();
}

bool HostInitSettings::isEnabledSecureTND() const
{
    return m_pSecureTNDServerList != nullptr;
}

// Lower ranks win in mergeTrustedNetworkPolicies. An empty or unrecognized value ranks 4, so any
// of the four known policies beats it.
int HostInitSettings::getTNDPRL(const std::string& policy) const
{
    if (policy == PreferenceBase::Connect)
        return 0;
    if (policy == PreferenceBase::Pause)
        return 1;
    if (policy == PreferenceBase::Disconnect)
        return 2;
    if (policy == PreferenceBase::DoNothing)
        return 3;
    if (!policy.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Undefined TND Policy setting value %s", policy.c_str());
    return 4;
}

// A failed parse and a negative number both give 0, so callers cannot tell a real 0 from an error.
int HostInitSettings::tstringToInt(const std::string& text) const
{
    int32_t number = 0;
    if (!readProfileInt32(text, number) || number < 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Expected unsigned numerical value, unexpected value found");
        return 0;
    }
    return number;
}

CertificateEnrollment* HostInitSettings::getCertificateEnrollment() const
{
    return m_pCertificateEnrollment;
}

// Routed through the element events, so an open section takes the event instead, a device-lock id
// is refused after its block has closed, and the active name is overwritten. No end tag follows,
// so the Available flag and the position stay as they were.
void HostInitSettings::setPreferenceValueByEvent(PreferenceId id, const std::string& value)
{
    setActiveElement(id);
    setActiveElementValue(value);
}

// Goes through setAttribute, so a UserControllable change still has to pass the UserControlAllowed
// and parent gates.
void HostInitSettings::setPreferenceAttributeByEvent(PreferenceId id, PreferenceAttribute attribute, bool value)
{
    setActiveElement(id);
    setAttribute(PreferenceBase::getAttributeNameFromId(attribute), value ? TrueString : FalseString);
}

// Returns true once other's value has been handed to the event path, even if that path then
// refuses it.
bool HostInitSettings::copyPreference(const HostInitSettings& other, PreferenceId id, const char* text)
{
    std::string value;
    if (!other.getPreferenceValue(id, value)) {
        if (text != nullptr)
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED, "%s", text);
        else
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    setPreferenceValueByEvent(id, value);
    return true;
}

// Both sides are read through isEnabled, so any value other than the enabled string counts as off.
void HostInitSettings::enableWhenOtherEnabled(const HostInitSettings& other, PreferenceId id)
{
    if (!isEnabled(id) && other.isEnabled(id))
        setPreferenceValueByEvent(id, TrueString);
}

void HostInitSettings::disableWhenOtherDisabled(const HostInitSettings& other, PreferenceId id)
{
    if (isEnabled(id) && !other.isEnabled(id))
        setPreferenceValueByEvent(id, FalseString);
}

// Flags are only raised here, never cleared: Available and UserControllable turn on when other has
// them on.
void HostInitSettings::takeFlagsFromOther(const HostInitSettings& other, PreferenceId id)
{
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (other.isEnabled(id, attribute) && !isEnabled(id, attribute))
            setPreferenceAttributeByEvent(id, attribute, true);
    }
}

// Most switches end up on when any profile turns them on; the permissive
// ones (local proxy, manual host input, VPN disconnect, user control of
// auto-connect) end up off when any profile turns them off; the service
// stays enabled unless every profile disables it; the trusted-network
// policies of lowest rank win.
void HostInitSettings::mergeWith(HostInitSettings& other)
{
    // Example, merging A (on), B (off) and C (on) in turn: A leaves it on, B sets it off and
    // latches m_bServiceDisableCleared, and C can no longer turn it on until Reset.
    if (!other.isEnabled(ServiceDisable)) {
        m_bServiceDisableCleared = true;
        setPreferenceValueByEvent(ServiceDisable, FalseString);
    }
    if (!m_bServiceDisableCleared && other.isEnabled(ServiceDisable))
        setPreferenceValueByEvent(ServiceDisable, TrueString);

    enableWhenOtherEnabled(other, AutoConnectOnStart);
    // User control of auto-connect survives only while every merged profile allows it.
    if (isEnabled(AutoConnectOnStart, UserControllable) && !other.isEnabled(AutoConnectOnStart, UserControllable))
        setPreferenceAttributeByEvent(AutoConnectOnStart, UserControllable, false);
    disableWhenOtherDisabled(other, AllowLocalProxyConnections);
    enableWhenOtherEnabled(other, CaptivePortalRemediationBrowserFailover);
    disableWhenOtherDisabled(other, AllowManualHostInput);
    enableWhenOtherEnabled(other, ShowPreConnectMessage);

    // A non-native proxy mode from another profile overwrites this one, so among such profiles the
    // last one merged wins. A failed lookup is logged and skips the proxy step.
    std::string proxySettings;
    if (!other.getPreferenceValue(ProxySettings, proxySettings)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED, "%s", "ProxySettings");
    } else if (proxySettings != PreferenceBase::ProxyNative) {
        setPreferenceValueByEvent(ProxySettings, proxySettings);
        // The address only means something with "Override"; other values
        // leave it as it is.
        if (proxySettings == PreferenceBase::ProxyOverride)
            copyPreference(other, PublicProxyServerAddress, "PublicProxyServerAddress");
    }

    // The tuning values are copied only in the call that turns selection on, so they come from the
    // first merged profile that enables it.
    if (!isEnabled(EnableAutomaticServerSelection) && other.isEnabled(EnableAutomaticServerSelection)) {
        setPreferenceValueByEvent(EnableAutomaticServerSelection, TrueString);
        copyPreference(other, AutoServerSelectionImprovement, nullptr);
        copyPreference(other, AutoServerSelectionSuspendTime, nullptr);
    }
    takeFlagsFromOther(other, EnableAutomaticServerSelection);

    // The whole automatic-VPN step is skipped when that preference is not valid here.
    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        takeFlagsFromOther(other, AutomaticVPNPolicy);

        // Always-on counts only when other also has the automatic policy on.
        const bool otherAlwaysOn = other.isEnabled(AutomaticVPNPolicy) && other.isEnabled(AlwaysOn);
        if (!isEnabled(AlwaysOn) && otherAlwaysOn) {
            setPreferenceValueByEvent(AutomaticVPNPolicy, TrueString);
            setPreferenceValueByEvent(AlwaysOn, TrueString);
        }
        std::string failurePolicy;
        std::string remediation;
        std::string remediationTimeout;
        std::string applyLastRules;
        // All four values must be readable or none is copied. The failure policy and timeout then
        // overwrite, so the last merged profile wins, while remediation and last-rules can only
        // turn on.
        if (other.getPreferenceValue(ConnectFailurePolicy, failurePolicy) &&
            other.getPreferenceValue(AllowCaptivePortalRemediation, remediation) &&
            other.getPreferenceValue(CaptivePortalRemediationTimeout, remediationTimeout) &&
            other.getPreferenceValue(ApplyLastVPNLocalResourceRules, applyLastRules)) {
            setPreferenceValueByEvent(ConnectFailurePolicy, failurePolicy);
            if (remediation == TrueString)
                setPreferenceValueByEvent(AllowCaptivePortalRemediation, TrueString);
            setPreferenceValueByEvent(CaptivePortalRemediationTimeout, remediationTimeout);
            if (applyLastRules == TrueString)
                setPreferenceValueByEvent(ApplyLastVPNLocalResourceRules, TrueString);
        } else {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED);
        }
        std::string allowDisconnect;
        // Only a "false" spreads: any merged profile that sets false turns disconnect off.
        if (other.getPreferenceValue(AllowVPNDisconnect, allowDisconnect) && allowDisconnect == FalseString)
            setPreferenceValueByEvent(AllowVPNDisconnect, FalseString);

        // AllowedHosts from an always-on profile replaces a differing value, so the last such
        // profile wins. A failed lookup on either side leaves the value as it is.
        if (otherAlwaysOn) {
            std::string allowedHosts;
            std::string otherAllowedHosts;
            if (getPreferenceValue(AllowedHosts, allowedHosts) &&
                other.getPreferenceValue(AllowedHosts, otherAllowedHosts) && allowedHosts != otherAllowedHosts)
                setPreferenceValueByEvent(AllowedHosts, otherAllowedHosts);
            enableWhenOtherEnabled(other, SuppressConnectionRetries);
        }

        // Trusted-network policies are considered only from a profile whose automatic policy is on
        // and that has trusted DNS rules.
        if (other.isEnabled(AutomaticVPNPolicy) && other.isTNDRulesConfigured()) {
            mergeTrustedNetworkPolicies(other);
            // Untrusted interfaces are disabled only when the source profile also carries a
            // trusted server list.
            if (!isEnabled(DisableUntrustedInterfaces) && other.isEnabled(DisableUntrustedInterfaces) &&
                other.isEnabledSecureTND())
                setPreferenceValueByEvent(DisableUntrustedInterfaces, TrueString);
        }
    }

    // A specific store from another profile overwrites this one, with a warning when both are
    // specific and differ; AllStores never overrides.
    std::string otherStore;
    if (!other.getPreferenceValue(CertificateStoreMac, otherStore)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED, "%s",
                       "CertificateStoreMac");
    } else if (otherStore != PreferenceBase::AllStores) {
        std::string store;
        getPreferenceValue(CertificateStoreMac, store);
        if (store != PreferenceBase::AllStores && store != otherStore)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Conflicting %s settings found. Using %s instead of %s",
                          "CertificateStoreMac", otherStore.c_str(), store.c_str());
        setPreferenceValueByEvent(CertificateStoreMac, otherStore);
    }
}

void HostInitSettings::mergeTrustedNetworkPolicies(HostInitSettings& other)
{
    // Set first, so the automatic policy ends up on even when the policies below are kept or the
    // lookups fail.
    setPreferenceValueByEvent(AutomaticVPNPolicy, TrueString);

    std::string otherTrusted;
    std::string otherUntrusted;
    if (!other.getPreferenceValue(TrustedNetworkPolicy, otherTrusted) ||
        !other.getPreferenceValue(UntrustedNetworkPolicy, otherUntrusted)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED);
        return;
    }
    Preference* unused = nullptr;
    // A secure list counts only when the section object exists and the set holds
    // TrustedHttpsServerList.
    const bool otherHasSecureList = other.m_pSecureTNDServerList != nullptr && other.m_pPreferenceInfo != nullptr &&
                                    other.m_pPreferenceInfo->getPreference(TrustedHttpsServerList, unused);
    const bool thisHasSecureList = m_pSecureTNDServerList != nullptr && m_pPreferenceInfo != nullptr &&
                                   m_pPreferenceInfo->getPreference(TrustedHttpsServerList, unused);
    const bool secureGain = otherHasSecureList && !thisHasSecureList;
    // Read before anything is copied, so it describes this object's rules as they were before the
    // merge.
    const bool configured = isTNDRulesConfigured();

    std::string trusted;
    std::string untrusted;
    const bool havePolicies =
        getPreferenceValue(TrustedNetworkPolicy, trusted) && getPreferenceValue(UntrustedNetworkPolicy, untrusted);
    // Nothing changes when both sides already agree, this side has rules, and no secure list would
    // be gained.
    if (configured && havePolicies && trusted == otherTrusted && untrusted == otherUntrusted && !secureGain)
        return;
    // When this side's policies cannot be read, both become empty, which ranks 4 and so loses to
    // any known policy of other.
    if (!havePolicies) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kGetPreference, GLOBAL_ERROR_UNEXPECTED);
        trusted.clear();
        untrusted.clear();
    }

    // Example: with Pause (1) untrusted here and Connect (0) in other, other's pair is taken. When
    // the untrusted values are equal, the trusted ranks or a gained secure list decide. Without
    // rules here, other's pair is always taken.
    const bool takeOther =
        !configured || getTNDPRL(otherUntrusted) < getTNDPRL(untrusted) ||
        (otherUntrusted == untrusted && (getTNDPRL(otherTrusted) < getTNDPRL(trusted) || secureGain));
    const char* suffix = secureGain ? " (with secure TND enabled)" : "";
    if (!takeOther) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Conflicting Trusted/Untrusted policy settings found. Using %s/%s instead of %s/%s%s",
                      trusted.c_str(), untrusted.c_str(), otherTrusted.c_str(), otherUntrusted.c_str(), suffix);
        return;
    }
    // The conflict is logged only when this side had rules of its own.
    if (configured)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Conflicting Trusted/Untrusted policy settings found. Using %s/%s%s instead of %s/%s",
                      otherTrusted.c_str(), otherUntrusted.c_str(), suffix, trusted.c_str(), untrusted.c_str());
    setPreferenceValueByEvent(TrustedNetworkPolicy, otherTrusted);
    setPreferenceValueByEvent(UntrustedNetworkPolicy, otherUntrusted);
    // Taking other's policies also replaces the DNS rules they apply to, while the bypass flag can
    // only turn on.
    enableWhenOtherEnabled(other, BypassConnectUponSessionTimeout);
    copyPreference(other, TrustedDNSDomains, nullptr);
    copyPreference(other, TrustedDNSServers, nullptr);
    // The list is copied by assignment into this object's own section, allocated if needed, so the
    // two objects hold separate lists.
    if (otherHasSecureList) {
        if (m_pSecureTNDServerList == nullptr)
            m_pSecureTNDServerList = new SecureTNDServerList();
        *m_pSecureTNDServerList = *other.m_pSecureTNDServerList;
        // Set on the preference itself: as an element event this name would
        // open the trusted-server section and swallow every later event.
        Preference* serverList = nullptr;
        if (m_pPreferenceInfo != nullptr && m_pPreferenceInfo->getPreference(TrustedHttpsServerList, serverList))
            serverList->setPreferenceValue(m_pSecureTNDServerList->getFormattedPrefValue());
    }
}
