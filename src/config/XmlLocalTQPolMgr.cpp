/*
 * Loads the local security policy file from the storage main path into a LocalTQPolicyInfo, and
 * can write a new file from abbreviation=value arguments. Reading is event driven: the parser
 * calls addElement, addAttribute, setElementValue and endElement. These track the element being
 * read and whether it lies inside UpdatePolicy or its server list, and they gather its text until
 * the end tag applies it. One shared instance is created, then acquired and released with a count
 * under the lock from getLock(). The first successful load latches FIPS mode; later loads only
 * report whether the file now asks for something else.
 */
#include "XmlLocalTQPolMgr.h"
#include "SingletonCount.h"

#include <strings.h>

#include <cstring>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "CStoragePath.h"
#include "CStringUtils.h"
#include "MsgCatalogPolicySource.h"
#include "QVNSaxWriter.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "Version.h"
#include "XmlParser.h"

const char* const XmlLocalTQPolMgr::POLICY_FILE_NAME = "TivarelLocalPolicy.xml";

// The shared instance and its acquisition count, handed together with getLock() to every method
// here that touches them.
XmlLocalTQPolMgr* XmlLocalTQPolMgr::sm_pInstance = nullptr;
unsigned int XmlLocalTQPolMgr::sm_uiAcquisitionCount = 0;

namespace {

const char* const kRootElement = "TivarelLocalPolicy";
const char* const kUpdatePolicy = "UpdatePolicy";
const char* const kAuthorizedServerList = "AuthorizedServerList";
const char* const kServerName = "ServerName";
const char* const kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
const char* const kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Setters of the plain boolean settings, by element name.
typedef void (LocalTQPolicyInfo::*BoolSetter)(bool);

// Built once on first use as a function-local static; applyElementValue calls the setter with true
// only when the element's text is exactly "true".
const std::map<std::string, BoolSetter>& plainBooleans()
{
    static const std::map<std::string, BoolSetter> setters = {
        {"BypassDownloader", &LocalTQPolicyInfo::BypassDownloader},
        {"BypassDefaultLocalization", &LocalTQPolicyInfo::BypassDefaultLocalization},
        {"RestrictScriptWebDeploy", &LocalTQPolicyInfo::RestrictScriptWebDeploy},
        {"RestrictHelpWebDeploy", &LocalTQPolicyInfo::RestrictHelpWebDeploy},
        {"RestrictResourceWebDeploy", &LocalTQPolicyInfo::RestrictResourceWebDeploy},
        {"RestrictLocalizationWebDeploy", &LocalTQPolicyInfo::RestrictLocalizationWebDeploy},
        {"RestrictWebLaunch", &LocalTQPolicyInfo::RestrictWebLaunchMode},
        {"StrictCertificateTrust", &LocalTQPolicyInfo::StrictCertTrustMode},
        {"EnableCRLCheck", &LocalTQPolicyInfo::EnableCRLCheck},
        {"OCSPRevocation", &LocalTQPolicyInfo::EnableOCSPRevocation},
        {"RestrictServerCertStore", &LocalTQPolicyInfo::SetRestrictServerCertStore},
    };
    return setters;
}

// Setters of the update permissions, valid only inside "UpdatePolicy".
const std::map<std::string, BoolSetter>& updatePermissions()
{
    // These setters run only while m_inUpdatePolicy is set; the same names met elsewhere are
    // logged as a structure error and ignored.
    static const std::map<std::string, BoolSetter> setters = {
        {"AllowSoftwareUpdatesFromAnyServer", &LocalTQPolicyInfo::SetSoftwareUpdateLock},
        {"AllowComplianceModuleUpdatesFromAnyServer", &LocalTQPolicyInfo::SetComplianceModuleSoftwareUpdateLock},
        {"AllowVPNProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::SetVPNProfileUpdateLock},
        {"AllowManagementVPNProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::SetMgmtVPNProfileUpdateLock},
        {"AllowKESProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::SetKESProfileUpdateLock},
        {"AllowServiceProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::SetServiceProfileUpdateLock},
        {"AllowScriptUpdatesFromAnyServer", &LocalTQPolicyInfo::SetScriptUpdateLock},
        {"AllowHelpUpdatesFromAnyServer", &LocalTQPolicyInfo::SetHelpUpdateLock},
        {"AllowResourceUpdatesFromAnyServer", &LocalTQPolicyInfo::SetResourceUpdateLock},
        {"AllowLocalizationUpdatesFromAnyServer", &LocalTQPolicyInfo::SetLocalizationUpdateLock},
    };
    return setters;
}

const std::map<std::string, unsigned int>& storeExclusions()
{
    // Maps each exclusion element to the value that ExcludeCertStores receives; a false text
    // passes nothing.
    static const std::map<std::string, unsigned int> bits = {
        {"ExcludeFirefoxNSSCertStore", EXCLUDE_FIREFOX_NSS_CERT_STORES},
        {"ExcludePemFileCertStore", EXCLUDE_PEM_FILE_CERT_STORES},
        {"ExcludeMacNativeCertStore", EXCLUDE_MAC_NATIVE_CERT_STORES},
        {"ExcludeWinNativeCertStore", EXCLUDE_WIN_NATIVE_CERT_STORES},
    };
    return bits;
}

// The caching option a policy-file word names; option 0 for any other word.
RestrictPrefCachingOption prefCachingOptionNamed(const std::string& name)
{
    // The rows of RestrictPrefCachingNames pair an option with its word, so the table is built the
    // other way round for look-ups by word; when two rows share a word, emplace keeps the first.
    static const std::map<std::string, RestrictPrefCachingOption> byName = [] {
        std::map<std::string, RestrictPrefCachingOption> table;
        for (const auto& row : LocalTQPolicyInfo::RestrictPrefCachingNames())
            table.emplace(row.second, row.first);
        return table;
    }();
    auto found = byName.find(name);
    return found == byName.end() ? RESTRICT_PREF_CACHING_FALSE : found->second;
}

}  // namespace

CManualLock& XmlLocalTQPolMgr::getLock()
{
    // Created on the first call; C++ runs this initialisation only once, even with several
    // threads.
    static CManualLock* lock = new CManualLock(500);  // lives until exit
    return *lock;
}

unsigned long XmlLocalTQPolMgr::createSingletonInstance(XmlLocalTQPolMgr*& out)
{
    // The message catalogue reads the policy through this link.
    MsgCatalogPolicySource::Install();
    CManualLockGuard guard(getLock());
    out = nullptr;
    // Creation fails while an instance exists or any count remains, and out stays null. On success
    // the creator holds the first acquisition (count 1) and must release it like any other.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
        return XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED;
    sm_pInstance = new XmlLocalTQPolMgr();
    sm_uiAcquisitionCount = 1;
    out = sm_pInstance;
    return 0;
}

XmlLocalTQPolMgr* XmlLocalTQPolMgr::acquireInstance()
{
    return SingletonCount::Acquire(getLock(), sm_pInstance, sm_uiAcquisitionCount);
}

void XmlLocalTQPolMgr::releaseInstance()
{
    // The object deletes itself only when SingletonCount::Release returns true, and only after
    // that call has returned.
    if (SingletonCount::Release(getLock(), sm_pInstance, sm_uiAcquisitionCount, this))
        delete this;
}

unsigned int XmlLocalTQPolMgr::GetAcquisitionCount()
{
    CManualLockGuard guard(getLock());
    return sm_uiAcquisitionCount;
}

// The latch starts unfixed; the first successful load fixes it.
XmlLocalTQPolMgr::XmlLocalTQPolMgr()
    : m_fipsRequested(false),
      m_fipsLatch(FIPS_NOT_FIXED),
      m_fipsModifiedOnDisk(false),
      m_inServerList(false),
      m_inUpdatePolicy(false),
      m_hasPendingText(false)
{
    initializePolicyMap();
}

XmlLocalTQPolMgr::~XmlLocalTQPolMgr() {}

void XmlLocalTQPolMgr::initializePolicyMap()
{
    // Each row maps a command-line abbreviation to the element name, whether the element belongs
    // inside UpdatePolicy, and the accepted values; an empty list accepts any value.
    const std::list<std::string> falseTrue = {"false", "true"};
    const std::list<std::string> trueFalse = {"true", "false"};
    m_policyMap = {
        {"fm", {"FipsMode", false, falseTrue}},
        {"bd", {"BypassDownloader", false, falseTrue}},
        {"bdl", {"BypassDefaultLocalization", false, falseTrue}},
        {"rswd", {"RestrictScriptWebDeploy", false, falseTrue}},
        {"rhwd", {"RestrictHelpWebDeploy", false, falseTrue}},
        {"rrwd", {"RestrictResourceWebDeploy", false, falseTrue}},
        {"rlwd", {"RestrictLocalizationWebDeploy", false, falseTrue}},
        {"rwl", {"RestrictWebLaunch", false, falseTrue}},
        {"sct", {"StrictCertificateTrust", false, falseTrue}},
        {"ecc", {"EnableCRLCheck", false, trueFalse}},
        {"orc", {"OCSPRevocation", false, falseTrue}},
        {"rpc", {"RestrictPreferenceCaching", false, {}}},
        // Written in the spelling the loader recognises, so that a generated
        // restriction is in force when the file is read back.
        {"rtp", {"RestrictTunnelProtocols", false, {"false", "tls", "ipsec"}}},
        {"efn", {"ExcludeFirefoxNSSCertStore", false, falseTrue}},
        {"epf", {"ExcludePemFileCertStore", false, falseTrue}},
        {"emn", {"ExcludeMacNativeCertStore", false, falseTrue}},
        {"ewn", {"ExcludeWinNativeCertStore", false, falseTrue}},
        {"rsc", {"RestrictServerCertStore", false, falseTrue}},
        {"upsu", {"AllowSoftwareUpdatesFromAnyServer", true, trueFalse}},
        {"upcu", {"AllowComplianceModuleUpdatesFromAnyServer", true, trueFalse}},
        {"upvp", {"AllowVPNProfileUpdatesFromAnyServer", true, trueFalse}},
        {"upmv", {"AllowManagementVPNProfileUpdatesFromAnyServer", true, trueFalse}},
        {"upip", {"AllowKESProfileUpdatesFromAnyServer", true, trueFalse}},
        {"upsp", {"AllowServiceProfileUpdatesFromAnyServer", true, trueFalse}},
        {"upscr", {"AllowScriptUpdatesFromAnyServer", true, trueFalse}},
        {"uphlp", {"AllowHelpUpdatesFromAnyServer", true, trueFalse}},
        {"upres", {"AllowResourceUpdatesFromAnyServer", true, trueFalse}},
        {"uploc", {"AllowLocalizationUpdatesFromAnyServer", true, trueFalse}},
        {"upal", {kAuthorizedServerList, true, {}}},
    };
}

unsigned long XmlLocalTQPolMgr::LoadLocalTivarelPolicy()
{
    // The policy is reset before the existence check, so a missing file yields the default policy
    // and a result of 0.
    m_policyInfo.Reset();
    if (!LocalPolicyFileExists())
        return 0;

    XmlParser parser(this, true);
    // Parse state is cleared because an earlier parse that failed may have stopped inside an
    // element.
    m_fipsRequested = false;
    m_currentElement.clear();
    m_pendingText.clear();
    m_hasPendingText = false;
    const unsigned long rc = parser.parseFile(getLocalSecurityPolicyDir() + POLICY_FILE_NAME);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlParser::parseFile", static_cast<unsigned int>(rc));
        // Settings applied before the error stay in the policy, and the FIPS steps below are
        // skipped.
        return rc;
    }

    // Example: the first load reads FipsMode true and fixes the latch at enabled. If the file
    // later says false, a reload still enables FIPS mode and sets m_fipsModifiedOnDisk to true.
    if (m_fipsLatch == FIPS_NOT_FIXED)
        m_fipsLatch = m_fipsRequested ? FIPS_ENABLED : FIPS_DISABLED;
    m_policyInfo.UseFIPSMode(m_fipsLatch == FIPS_ENABLED);
    m_fipsModifiedOnDisk = m_fipsRequested != m_policyInfo.UseFIPSMode();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "FIPS mode is %s.",
                  m_fipsLatch == FIPS_ENABLED ? "enabled" : "disabled");
    return 0;
}

bool XmlLocalTQPolMgr::LocalPolicyFileExists()
{
    // Without a known install root there is no policy file: never fall back
    // to a file of that name in the current folder.
    const std::string folder = getLocalSecurityPolicyDir();
    if (folder.empty())
        return false;
    return fileExists(folder + POLICY_FILE_NAME);
}

bool XmlLocalTQPolMgr::IsFipsModeModifiedOnDisk() const
{
    return m_fipsModifiedOnDisk;
}

// Returns a copy, so later loads do not change what a caller holds.
LocalTQPolicyInfo XmlLocalTQPolMgr::GetLocalPolicyInfo()
{
    return m_policyInfo;
}

void XmlLocalTQPolMgr::ResetLocalPolicyInfo()
{
    m_policyInfo.Reset();
}

unsigned long XmlLocalTQPolMgr::GetLocalPolicyLocation(std::string& folder, std::string& fileName) const
{
    // fileName is set only when the folder is known.
    const unsigned long rc = getLocalSecurityPolicyDir(folder);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::getLocalSecurityPolicyDir",
                   static_cast<unsigned int>(rc));
        return rc;
    }
    fileName = POLICY_FILE_NAME;
    return 0;
}

unsigned long XmlLocalTQPolMgr::getLocalSecurityPolicyDir(std::string& folder) const
{
    // Cleared first so that any failure leaves empty text.
    folder.clear();
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    folder = storagePath->GetMainPath();
    return 0;
}

std::string XmlLocalTQPolMgr::getLocalSecurityPolicyDir() const
{
    std::string folder;
    const unsigned long rc = getLocalSecurityPolicyDir(folder);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::getLocalSecurityPolicyDir",
                   static_cast<unsigned int>(rc));
    return folder;
}

std::map<std::string, LocalPolicySetting> XmlLocalTQPolMgr::GetPolicyTransTable()
{
    return m_policyMap;
}

bool XmlLocalTQPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const
{
    // An empty list accepts any value unchanged, which lets free text such as the server list
    // through.
    if (setting.allowedValues.empty())
        return true;
    for (const std::string& allowed : setting.allowedValues) {
        // The match ignores case and rewrites value to the list's spelling, so "TRUE" becomes
        // "true"; the reader compares exactly, so the written file then reads back as meant.
        if (strcasecmp(allowed.c_str(), value.c_str()) == 0) {
            value = allowed;
            return true;
        }
    }
    return false;
}

bool XmlLocalTQPolMgr::GenerateLocalPolicy(char** arguments, int count, bool overwrite)
{
    if (arguments == nullptr || count < 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Arguments");
        return false;
    }
    // Without overwrite, an existing file counts as success and is left as it is.
    if (!overwrite && LocalPolicyFileExists()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Local Security Policy file already exists and therefore will not be generated");
        return true;
    }

    std::map<std::string, std::string> rootSettings;
    std::map<std::string, std::string> updatePolicySettings;
    for (int i = 0; i < count; ++i) {
        if (arguments[i] == nullptr)
            continue;
        const std::string argument(arguments[i]);
        // Only the first '=' splits, so "fm=true=x" has the value "true=x", which no list allows.
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                          argument.c_str());
            continue;
        }
        const std::string abbreviation = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        // An empty value, as in "fm=", is skipped without a log.
        if (value.empty())
            continue;
        auto row = m_policyMap.find(abbreviation);
        if (row == m_policyMap.end()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "ignoring undefined abbreviation %s", abbreviation.c_str());
            continue;
        }
        const LocalPolicySetting& setting = row->second;
        if (!valueIsAllowed(setting, value)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is not an allowed value for policy %s", value.c_str(),
                          setting.elementName.c_str());
            continue;
        }
        // Settings go into two maps so that UpdatePolicy members are written inside that element;
        // std::map also orders the written elements by name, not by argument order.
        std::map<std::string, std::string>& settings =
            setting.insideUpdatePolicy ? updatePolicySettings : rootSettings;
        // emplace keeps the first value of a duplicate, so the arguments sct=true and then
        // sct=false write true.
        if (!settings.emplace(setting.elementName, value).second)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "ignoring duplicate policy arg %s. The first value will be used",
                          setting.elementName.c_str());
    }
    return writeLocalPolicy(rootSettings, updatePolicySettings);
}

bool XmlLocalTQPolMgr::writeLocalPolicy(const std::map<std::string, std::string>& rootSettings,
                                        const std::map<std::string, std::string>& updatePolicySettings) const
{
    const std::string folder = getLocalSecurityPolicyDir();
    if (folder.empty()) {
        // Never write the policy into whatever the current folder is.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The local policy folder is unknown; the policy is not written");
        return false;
    }
    QVNSaxWriter writer(folder, POLICY_FILE_NAME, kRootElement);

    // The root carries the running release version as tqversion, which addAttribute compares when
    // the file is read back.
    SaxWriterIfc::AttributeList rootAttributes = {
        {"xmlns", kSoapEncodingNamespace},
        {"xmlns:xsi", kSchemaInstanceNamespace},
        {"xsi:schemaLocation", std::string(kSoapEncodingNamespace) + " TivarelLocalPolicy.xsd"},
        {"tqversion", VLM_RELEASE_VERSION},
    };
    writer.startDocument(&rootAttributes);

    auto writeElement = [&writer](const std::string& name, const std::string& value) {
        writer.startElement(name, nullptr);
        writer.characters(value);
        writer.endElement(name);
    };
    for (const auto& setting : rootSettings)
        writeElement(setting.first, setting.second);

    if (!updatePolicySettings.empty()) {
        writer.startElement(kUpdatePolicy, nullptr);
        for (const auto& setting : updatePolicySettings) {
            if (setting.first != kAuthorizedServerList) {
                writeElement(setting.first, setting.second);
                continue;
            }
            writer.startElement(kAuthorizedServerList, nullptr);
            const std::string& list = setting.second;
            size_t start = 0;
            // Splits the list at commas and semicolons and skips empty pieces. Example: "a,,b;"
            // gives ServerName a and b: the pieces end at 1, 2 (empty) and 4, and the last search
            // from 5 finds nothing, gives an empty piece and ends with start at 6.
            while (start <= list.size()) {
                size_t end = list.find_first_of(",;", start);
                if (end == std::string::npos)
                    end = list.size();
                if (end > start)
                    writeElement(kServerName, list.substr(start, end - start));
                start = end + 1;
            }
            writer.endElement(kAuthorizedServerList);
        }
        writer.endElement(kUpdatePolicy);
    }

    writer.endDocument();
    const unsigned long rc = writer.writeDocument();
    // Only the final write's code is checked, and a failure is logged and reported as false.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "QVNSaxWriter::writeDocument", static_cast<unsigned int>(rc));
        return false;
    }
    return true;
}

void XmlLocalTQPolMgr::addElement(const std::string& name)
{
    // Each start tag drops text gathered for an unclosed parent, so only the innermost element's
    // own text reaches endElement.
    m_currentElement.clear();
    m_pendingText.clear();
    m_hasPendingText = false;
    if (name == kUpdatePolicy) {
        m_inUpdatePolicy = true;
        m_currentElement = name;
    } else if (name == kAuthorizedServerList) {
        if (m_inUpdatePolicy)
            m_inServerList = true;
    } else if (name == kServerName) {
        // A ServerName outside the server list is left with no current element, so its text is
        // never applied.
        if (m_inServerList)
            m_currentElement = name;
    } else {
        // This includes the root, which lets addAttribute see the root's name when the parser
        // reports its attributes after the start tag.
        m_currentElement = name;
    }
}

void XmlLocalTQPolMgr::endElement(const std::string& name)
{
    // The reader may split an element's text (at references, CDATA sections
    // or buffer ends); the pieces are applied as the one text they form.
    if (m_hasPendingText && !m_currentElement.empty() && name == m_currentElement)
        applyElementValue(m_pendingText);
    m_currentElement.clear();
    m_pendingText.clear();
    m_hasPendingText = false;
    // The section flags are cleared on their own end tags, after the text step.
    if (name == kAuthorizedServerList)
        m_inServerList = false;
    else if (name == kUpdatePolicy)
        m_inUpdatePolicy = false;
}

void XmlLocalTQPolMgr::setElementValue(const std::string& text)
{
    // Text with no current element is dropped.
    if (m_currentElement.empty())
        return;
    m_pendingText += text;
    m_hasPendingText = true;
}

void XmlLocalTQPolMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Only the root's tqversion is read; every other attribute is ignored.
    if (m_currentElement != kRootElement || name != "tqversion")
        return;
    m_policyInfo.TQVersion(value);
    const Version fileVersion(value, ".,");
    const Version ownVersion(VLM_RELEASE_VERSION, ".,");
    // Versions are split at dots and commas; a newer file is only logged and is still applied.
    if (fileVersion.compare(ownVersion) > 0)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "The parsed Local Security Policy File version is newer than the current Quarn Velmora. "
                      "Unexpected behaviors can result.");
}

void XmlLocalTQPolMgr::applyElementValue(const std::string& text)
{
    // Case matters: "True" or "1" count as false.
    const bool isTrue = text == "true";
    const std::string& element = m_currentElement;

    if (element == "FipsMode") {
        // FipsMode is only recorded here; LoadLocalTivarelPolicy applies it through the latch
        // after the parse.
        m_fipsRequested = isTrue;
        return;
    }
    auto plain = plainBooleans().find(element);
    if (plain != plainBooleans().end()) {
        (m_policyInfo.*(plain->second))(isTrue);
        return;
    }
    if (element == "RestrictPreferenceCaching") {
        applyPrefCachingList(text);
        return;
    }
    if (element == "RestrictTunnelProtocols") {
        // Any other text leaves the earlier tunnel restriction in place.
        if (text == "false")
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_NONE);
        else if (text == "ipsec")
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC);
        else if (text == "tls")
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS);
        return;
    }
    auto exclusion = storeExclusions().find(element);
    if (exclusion != storeExclusions().end()) {
        // A false text does not clear an exclusion set earlier in the same load.
        if (isTrue)
            m_policyInfo.ExcludeCertStores(exclusion->second);
        return;
    }
    auto permission = updatePermissions().find(element);
    if (permission != updatePermissions().end()) {
        if (m_inUpdatePolicy)
            (m_policyInfo.*(permission->second))(isTrue);
        else
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Local Policy XML structure is incorrect.");
        return;
    }
    // ServerName becomes current only inside the server list, so each name here came from that
    // list.
    if (element == kServerName)
        m_policyInfo.AddToAuthorizedServerList(text);
}

void XmlLocalTQPolMgr::applyPrefCachingList(const std::string& text)
{
    // Example: "a,unknown,b" applies a's option, then option 0 for the unknown word, and stops
    // before b; the word for option 0 stops the list the same way.
    for (const std::string& piece : CStringUtils::tokenize(text, ',')) {
        const RestrictPrefCachingOption option = prefCachingOptionNamed(piece);
        m_policyInfo.RestrictPrefCaching(option);
        if (option == RESTRICT_PREF_CACHING_FALSE)
            break;
    }
}
