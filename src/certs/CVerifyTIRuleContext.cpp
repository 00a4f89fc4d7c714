/*
 * Parses one template-identifier rule and tests it against two certificate extensions. The
 * constructor registers the two object identifiers with OpenSSL once per process. parseRule then
 * sets the operator index and the first value, and AddRuleValue appends further values. CheckRule
 * tries each value through testRule, which reads the template name and template information
 * extensions, turns each into 16-bit text with getDataFromExtension, and compares it with the
 * value widened byte by byte. The NIDs live in statics written under a function-local mutex; each
 * rule keeps its own values and condition.
 */
#include "CVerifyTIRuleContext.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <mutex>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "TTokenParser.h"

namespace {
// Each value equals the index of its operator in sm_sFilterConditions.
enum TIRuleCondition : uint32_t { TI_BEGINS_WITH = 0, TI_NOT_BEGINS_WITH = 1, TI_CONTAINS = 2 };

const char kInfoOid[] = "1.3.6.1.4.1.311.21.7";
const char kNameOid[] = "1.3.6.1.4.1.311.20.2";

// The NID of an object identifier, registering it when OpenSSL does not know
// it yet (newer OpenSSL releases have the template extensions built in).
short objectNid(const char* oid, const char* shortName, const char* longName)
{
    int nid = OBJ_txt2nid(oid);
    if (nid == NID_undef) {
        nid = OBJ_create(oid, shortName, longName);
    }
    // Clears any errors the lookup or the creation left on the OpenSSL error queue, so later
    // ERR_get_error calls report only their own failures.
    ERR_clear_error();
    // A failed creation, or a NID too large for a short, gives 0, which the callers treat as
    // unusable.
    return (nid > 0 && nid <= SHRT_MAX) ? static_cast<short>(nid) : 0;
}

std::u16string widen(const std::string& text)
{
    std::u16string units;
    units.reserve(text.size());
    // Each byte becomes one unit without UTF-8 decoding, so the byte 0xE9 becomes the unit 0x00E9.
    for (unsigned char c : text) {
        units.push_back(static_cast<char16_t>(c));
    }
    return units;
}

bool beginsWith(const std::u16string& text, const std::u16string& prefix)
{
    // Empty text never begins with anything. A missing or unreadable extension therefore never
    // meets "=" and always meets "!".
    return !text.empty() && text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

const char kParseFailure[] = "Failed to Parse Template Information (1.3.6.1.4.1.311.21.7).";

// The last OBJECT IDENTIFIER among the elements of a SEQUENCE's content.
std::u16string lastObjectIdentifier(const unsigned char* content, long length)
{
    std::u16string kept;
    const unsigned char* p = content;
    const unsigned char* end = content + length;
    while (p < end) {
        const unsigned char* element = p;
        long elementLength = 0;
        int tag = 0;
        int xclass = 0;
        // ASN1_get_object moves p past the element's tag and length only, so p then points at its
        // content.
        int ret = ASN1_get_object(&p, &elementLength, &tag, &xclass, end - p);
        // An indefinite length cannot be skipped.
        if ((ret & 0x80) != 0 || ret == (V_ASN1_CONSTRUCTED | 1)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s Tag=%i, Error:%lu", kParseFailure, tag, ERR_get_error());
            return std::u16string();
        }
        if (tag == V_ASN1_OBJECT && xclass == V_ASN1_UNIVERSAL) {
            const unsigned char* der = element;
            // The object is decoded from header plus content: (p - element) is the header size, so
            // a 2-byte header with 3 content bytes gives 5.
            ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &der, (p - element) + elementLength);
            if (object == nullptr) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s Tag=%i", kParseFailure, tag);
                return std::u16string();
            }
            // With the last argument 0, OBJ_obj2txt writes a known object as its name and any
            // other as dotted numbers. Text longer than the buffer is truncated, and a negative
            // result means failure.
            char text[1024];
            int written = OBJ_obj2txt(text, sizeof(text), object, 0);
            ASN1_OBJECT_free(object);
            if (written < 0) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s Tag=%i", kParseFailure, tag);
                return std::u16string();
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Template Information: %s", text);
            // Each OBJECT IDENTIFIER replaces the one kept before it, so the last one in the
            // SEQUENCE wins. Elements of other types are skipped.
            kept = widen(text);
        }
        // Skips the content so the next step reads the next sibling; nested elements are never
        // entered.
        p += elementLength;
    }
    return kept;
}
}  // namespace

// The order matters: parseRule tries the operators in this order and stores the index of the one
// it finds.
const std::vector<std::string> CVerifyTIRuleContext::sm_sFilterConditions = {"=", "!", ">"};
short CVerifyTIRuleContext::ms_infoNID = 0;
short CVerifyTIRuleContext::ms_nameNID = 0;
// Stays true until the first registerObjects call has finished.
bool CVerifyTIRuleContext::ms_addOBJ = true;

void CVerifyTIRuleContext::registerObjects()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Registration runs only once per process. It is not retried even when it produced NIDs below
    // 1.
    if (!ms_addOBJ) {
        return;
    }
    ms_infoNID = objectNid(kInfoOid, "TI", "Template Information");
    ms_nameNID = objectNid(kNameOid, "TN", "Template Name");
    // With a NID below 1, getExtensionFromOID returns null, so that extension reads as empty text
    // in every test.
    if (ms_infoNID < 1 || ms_nameNID < 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "NID values for template matching cannot be less than 0. Failed to create Object on internal table.");
    }
    ms_addOBJ = false;
}

CVerifyTIRuleContext::CVerifyTIRuleContext(long& result, const std::string& item) : m_condition(CONDITION_UNKNOWN)
{
    // Runs before the item checks, so even a rejected item leaves the NIDs set.
    registerObjects();
    if (item.empty()) {
        result = static_cast<long>(TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
        return;
    }
    unsigned long rc = parseRule(item);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyTIRuleContext::parseRule", static_cast<unsigned int>(rc));
    }
    result = static_cast<long>(rc);
}

bool CVerifyTIRuleContext::HasConditional(const std::string& item)
{
    for (const std::string& condition : sm_sFilterConditions) {
        if (item.find(condition) != std::string::npos) {
            return true;
        }
    }
    return false;
}

unsigned long CVerifyTIRuleContext::parseRule(const std::string& item)
{
    if (item.empty()) {
        return TUNNELSCOPESTATUS_ERROR_NULL_POINTER;
    }
    std::string value;
    uint32_t condition = CONDITION_UNKNOWN;
    // The operators are tried as "=", "!", ">", so an item holding several of them takes the first
    // in this order, not the first in the text.
    for (uint32_t i = 0; i < sm_sFilterConditions.size(); ++i) {
        // A fresh parser for each operator makes every search start at the beginning of the item.
        TTokenParser<char> parser(item);
        if (parser.NextTokenStr(value, sm_sFilterConditions[i])) {
            condition = i;
            break;
        }
    }
    if (condition == CONDITION_UNKNOWN) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CTokenParser::NextToken",
                       TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_ALREADY_OPERATIONAL, "Failed to parse: %s", item.c_str());
        return TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_ALREADY_OPERATIONAL;
    }
    if (value.empty()) {
        VLM_LOG_RC(Logging::IMPORTANCE_INFO, "CVerifyTIRuleContext::AddRuleValue", TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    // Value and condition are stored only once the parse has succeeded.
    m_values.push_back(value);
    m_condition = condition;
    return 0;
}

unsigned long CVerifyTIRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) {
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    m_values.push_back(value);
    return 0;
}

X509_EXTENSION* CVerifyTIRuleContext::getExtensionFromOID(const X509* certificate, short& nid)
{
    // A NID below 1 comes from a failed registration, and the lookup is skipped.
    if (certificate == nullptr || nid < 1) {
        return nullptr;
    }
    // The start index -1 makes the search begin at the first extension.
    int index = X509_get_ext_by_NID(certificate, nid, -1);
    return index < 0 ? nullptr : X509_get_ext(certificate, index);
}

std::u16string CVerifyTIRuleContext::getDataFromExtension(X509_EXTENSION* extension)
{
    if (extension == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Extension cannot be a nullptr.");
        return std::u16string();
    }
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    if (data == nullptr || ASN1_STRING_get0_data(data) == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Extension data cannot be null");
        return std::u16string();
    }
    const unsigned char* p = ASN1_STRING_get0_data(data);
    long length = 0;
    int tag = 0;
    int xclass = 0;
    // Reads the outer tag and length, and p moves to the content.
    int ret = ASN1_get_object(&p, &length, &tag, &xclass, ASN1_STRING_length(data));
    // Indefinite lengths have no place in DER.
    if ((ret & 0x80) != 0 || ret == (V_ASN1_CONSTRUCTED | 1)) {
        if (tag == V_ASN1_SEQUENCE) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s Tag=%i ,Ret=%i, Error Code:%lu", kParseFailure, tag, ret,
                          ERR_get_error());
        }
        return std::u16string();
    }
    if (xclass != V_ASN1_UNIVERSAL) {
        return std::u16string();
    }
    if (tag == V_ASN1_BMPSTRING && (ret & V_ASN1_CONSTRUCTED) == 0) {
        std::u16string units;
        // Bytes are paired big-endian and an odd last byte is dropped: 00 41 00 42 gives u"AB",
        // followed by the 0 unit below.
        for (long i = 0; i + 1 < length; i += 2) {
            units.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
        }
        units.push_back(u'\0');
        return units;
    }
    // Only a constructed SEQUENCE is walked; any other universal type gives empty text.
    if (tag != V_ASN1_SEQUENCE || (ret & V_ASN1_CONSTRUCTED) == 0) {
        return std::u16string();
    }
    return lastObjectIdentifier(p, length);
}

bool CVerifyTIRuleContext::testRule(const X509* certificate, const std::string& value)
{
    if (certificate == nullptr || value.empty()) {
        return false;
    }
    // Both extensions are read again for every value tested.
    const std::u16string name = getDataFromExtension(getExtensionFromOID(certificate, ms_nameNID));
    const std::u16string info = getDataFromExtension(getExtensionFromOID(certificate, ms_infoNID));
    const std::u16string text = widen(value);
    // Example: for value "User" and name u"UserSignature" plus the 0 unit, "=" and ">" are met and
    // "!" is not. Each test passes when either extension satisfies it; "!" needs both to fail the
    // prefix test.
    switch (m_condition) {
    case TI_BEGINS_WITH:
        return beginsWith(name, text) || beginsWith(info, text);
    case TI_NOT_BEGINS_WITH:
        return !(beginsWith(name, text) || beginsWith(info, text));
    case TI_CONTAINS:
        return name.find(text) != std::u16string::npos || info.find(text) != std::u16string::npos;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid TITEST conditional");
        return false;
    }
}

unsigned long CVerifyTIRuleContext::CheckRule(const X509* certificate)
{
    if (certificate == nullptr) {
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    // Values are alternatives: the first value that is met gives 0.
    for (const std::string& value : m_values) {
        if (testRule(certificate, value)) {
            return 0;
        }
    }
    return TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_UNDEFINED;
}
