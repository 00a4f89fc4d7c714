/*
 * Collects the CertificateEnrollment section of a client profile from parser events.
 * setActiveElement records the current element, setAttribute and setActiveElementValue store what
 * belongs to it, and setEndElement closes the SCEP part. A flag raised by the CertificateSCEP
 * start tag and lowered by its end tag decides how element text is read: as a top-level setting
 * (threshold, automatic host, CA URL) or as a SCEP setting (domain, key size, flags, subject
 * attributes). Values that fail their checks are logged and the previous value stays.
 */
#include "CertificateEnrollment.h"

#include "CAppLog.h"
#include "PreferenceBase.h"
#include "ProfileNumbers.h"

// These are element and attribute names as they appear in the profile; the handlers below compare
// incoming names against them exactly.
const std::string CertificateEnrollment::ExpiryThreshold = "CertificateExpirationThreshold";
const std::string CertificateEnrollment::AutomaticHost = "AutomaticSCEPHost";
const std::string CertificateEnrollment::CAURL = "CAURL";
const std::string CertificateEnrollment::PromptForChallengePW = "PromptForChallengePW";
const std::string CertificateEnrollment::CAThumbprint = "Thumbprint";
const std::string CertificateEnrollment::CertImportStore = "CertificateImportStore";
const std::string CertificateEnrollment::CertImportStoreLinux = "CertificateImportStoreLinux";
const std::string CertificateEnrollment::CertSCEP = "CertificateSCEP";
const std::string CertificateEnrollment::CADomain = "CADomain";
const std::string CertificateEnrollment::KeySize = "KeySize";
const std::string CertificateEnrollment::DisplayGetCertButton = "DisplayGetCertButton";
const std::string CertificateEnrollment::CertAccessControl = "CertificateAccessControl";

namespace {
// The largest accepted expiry threshold, in days. KeySize starts at kDefaultKeySize until a valid
// value replaces it.
const int32_t kMaxExpirationThreshold = 180;
const uint32_t kDefaultKeySize = 1024;
const char* const kTrue = "true";
}  // namespace

// Maps each subject element of the SCEP part to the code written into m_DNAttrList. For example,
// element Department_OU with text Sales becomes "OU=Sales".
CertificateEnrollment::CertificateEnrollment()
    : m_DNAttributeTable{
          {"Name_CN", "CN"},       {"Department_OU", "OU"}, {"Company_O", "O"},       {"State_ST", "ST"},
          {"State_SP", "SP"},      {"Country_C", "C"},      {"Email_EA", "EA"},       {"Domain_DC", "DC"},
          {"SurName_SN", "SN"},    {"GivenName_GN", "GN"},  {"UnstructName_N", "N"},  {"Initials_I", "I"},
          {"Qualifier_GEN", "GENQ"}, {"Qualifier_DN", "DNQ"}, {"City_L", "L"},        {"Title_T", "T"},
      },
      m_bInSCEPSection(false),
      m_bHasSCEPData(false),
      m_ExpirationThreshold(0),
      m_bPromptForChallengePW(false),
      m_KeySize(kDefaultKeySize),
      m_bDisplayGetCertButton(false),
      m_CertImportStore(PreferenceBase::AllStores),
      m_bCertAccessControl(false)
{
}

CertificateEnrollment::~CertificateEnrollment() = default;

void CertificateEnrollment::setActiveElement(const std::string& name)
{
    m_ActiveElement = name;
    // Both flags are raised here, but only the SCEP-section flag is lowered again in
    // setEndElement, so HasSCEPData keeps reporting a section that has already closed.
    if (name == CertSCEP) {
        m_bInSCEPSection = true;
        m_bHasSCEPData = true;
    }
}

void CertificateEnrollment::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes are read only while CAURL is the active element. Since setActiveElementValue
    // empties the active name, they must arrive before that element's text.
    if (m_ActiveElement != CAURL) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected attribute (name: %s) (value: %s) received.", name.c_str(),
                      value.c_str());
        return;
    }
    // Only the exact text "true" turns the prompt on; any other value, including "TRUE", turns it
    // off.
    if (name == PromptForChallengePW)
        m_bPromptForChallengePW = (value == kTrue);
    else if (name == CAThumbprint)
        m_CAThumbprint = value;
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unrecognized attribute name (%s).", name.c_str());
}

void CertificateEnrollment::setActiveElementValue(const std::string& value)
{
    // Text with no pending element is dropped, such as a second text event for the same element.
    if (m_ActiveElement.empty())
        return;
    if (!m_bInSCEPSection) {
        if (m_ActiveElement == ExpiryThreshold) {
            int32_t days = 0;
            // The value is accepted only when readProfileInt32 reports success and the number lies
            // in 0 to 180. For example, "200" is logged and the threshold keeps its previous
            // value, 0 by default.
            if (readProfileInt32(value, days) && days >= 0 && days <= kMaxExpirationThreshold) {
                m_ExpirationThreshold = static_cast<uint32_t>(days);
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Invalid CertificateEnrollment CertificateExpirationThreshold=\"%s\" specified in "
                              "profile. Value from 0 to %d expected.",
                              value.c_str(), kMaxExpirationThreshold);
            }
        } else if (m_ActiveElement == AutomaticHost) {
            m_AutomaticSCEPHost = value;
        } else if (m_ActiveElement == CAURL) {
            m_CAURL = value;
        }
    } else {
        if (m_ActiveElement == CADomain) {
            m_CADomain = value;
        } else if (m_ActiveElement == KeySize) {
            int32_t size = 0;
            // Only the three listed sizes pass. For example, "3072" is logged and m_KeySize keeps
            // its previous value, 1024 by default.
            if (readProfileInt32(value, size) && (size == 1024 || size == 2048 || size == 4096)) {
                m_KeySize = static_cast<uint32_t>(size);
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Invalid CertificateSCEP KeySize=\"%s\" specified in profile. Value 1024, 2048, 4096 "
                              "expected.",
                              value.c_str());
            }
        } else if (m_ActiveElement == DisplayGetCertButton) {
            m_bDisplayGetCertButton = (value == kTrue);
        } else if (m_ActiveElement == CertAccessControl) {
            m_bCertAccessControl = (value == kTrue);
        } else {
            // Any other SCEP element is looked up as a subject attribute. Names missing from the
            // table add nothing, and a repeated element adds one entry each time.
            auto row = m_DNAttributeTable.find(m_ActiveElement);
            if (row != m_DNAttributeTable.end())
                m_DNAttrList.push_back(row->second + "=" + value);
        }
    }
    // Clearing the name means each element's text is consumed once and any stray text after it is
    // ignored.
    m_ActiveElement.clear();
}

void CertificateEnrollment::setEndElement(const std::string& name)
{
    if (name == CertSCEP)
        m_bInSCEPSection = false;
}

std::string CertificateEnrollment::GetAutomaticSCEPHost() const
{
    return m_AutomaticSCEPHost;
}

std::string CertificateEnrollment::GetCAURL() const
{
    return m_CAURL;
}

bool CertificateEnrollment::GetPromptForChallengePW() const
{
    return m_bPromptForChallengePW;
}

std::string CertificateEnrollment::GetCAThumbprint() const
{
    return m_CAThumbprint;
}

std::string CertificateEnrollment::GetCADomain() const
{
    return m_CADomain;
}

const std::list<std::string>& CertificateEnrollment::GetDNAttrList() const
{
    return m_DNAttrList;
}

uint32_t CertificateEnrollment::GetKeySize() const
{
    return m_KeySize;
}

std::string CertificateEnrollment::GetCertImportStore() const
{
    return m_CertImportStore;
}

bool CertificateEnrollment::GetDisplayGetCertButton() const
{
    return m_bDisplayGetCertButton;
}

bool CertificateEnrollment::GetCertAccessControl() const
{
    return m_bCertAccessControl;
}

uint32_t CertificateEnrollment::GetExpirationThreshold() const
{
    return m_ExpirationThreshold;
}

bool CertificateEnrollment::HasSCEPData() const
{
    return m_bHasSCEPData;
}
