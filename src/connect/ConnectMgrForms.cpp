// Gateway forms to prompt sets, and the remembered user names and group
// offered again in them.
#include <cstdlib>
#include <cstring>
#include <map>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CLoggingMessages.h"
#include "ConnectMgr.h"
#include "GatewayAuthError.h"
#include "LocalTQPolicyInfo.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "NVAttributes.h"
#include "PreferenceMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "TQUserAgent.h"
#include "URL.h"
#include "UserPreferences.h"
#include "XmlElement.h"
#include "XmlIfcMgr.h"
#include "XmlParser.h"

// Turns a parsed gateway XML response into the prompt set shown to the user, and keeps the
// remembered user names and group that are offered again in it. setPromptAttributes walks the
// parser's element list once, in document order, and hands each element to a helper keyed on its
// name; the helpers store gateway data in m_connectIfcData, add entries to the caller's prompt, or
// collect list state in a FormRun. Hidden fields go to m_connectPromptInfo instead of the
// displayed prompt. finishFormPrompt then flushes any open list, fills remembered values, applies
// error handling and SDI processing, and reports whether the prompt is valid.
const std::string ConnectMgr::FormTag = "form";
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::PXDTag = "pxd";
const std::string ConnectMgr::PXDMacTag = "pxdMac";
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
const std::string ConnectMgr::ActionTag = "action";
const std::string ConnectMgr::MethodTag = "method";
const std::string ConnectMgr::IdTag = "id";
const std::string ConnectMgr::TypeTag = "type";
const std::string ConnectMgr::LabelTag = "label";
const std::string ConnectMgr::ValueTag = "value";
const std::string ConnectMgr::NameTag = "name";
const std::string ConnectMgr::StatusTag = "status";
const std::string ConnectMgr::HrefTag = "href";
const std::string ConnectMgr::TokenTag = "token";
const std::string ConnectMgr::TicketTag = "ticket";
const std::string ConnectMgr::StubUrlTag = "stuburl";
const std::string ConnectMgr::StartUrlTag = "starturl";
const std::string ConnectMgr::UriTag = "uri";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::SubmitTag = "submit";
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::EnabledTag = "enabled";
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
const std::string ConnectMgr::ChallengeTag = "challenge";
const std::string ConnectMgr::Pin = "pin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::TextTag = "text";
const std::string ConnectMgr::PasswordTag = "password";
const std::string ConnectMgr::SSOTokenTag = "sso";
const std::string ConnectMgr::HiddenTag = "hidden";
const std::string ConnectMgr::RadioTag = "radio";
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::PxdTokenTag = "#pxdtoken=";
const std::string ConnectMgr::SsoSessionTag = "{session}";
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";
const std::string ConnectMgr::EmptyString = "";
const std::string ConnectMgr::PXDLinuxTag = "pxdLinux";
const std::string ConnectMgr::PXDWinCETag = "pxdWinCE";
const std::string ConnectMgr::ChallengePWTag = "challengepw";

namespace {

// Looks msgid up in the message catalogue and returns the translated text, used for every label
// and button caption built here.
std::string translatedFormText(const char* msgid)
{
    std::string out;
    MsgCatalog::getMessage(msgid, out);
    return out;
}

// Cuts the string at its first NUL, so "ab\0cd" yields "ab"; a string without NUL is returned
// unchanged.
std::string upToNul(const std::string& text)
{
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// Holds a character other than blank, tab, line feed, carriage return, backspace.
bool hasVisibleText(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r\b") != std::string::npos;
}

// Authentication step ids whose message is shown as its own banner entry rather than as the prompt
// message.
bool isChallengeLikeAuthId(const std::string& id)
{
    return id == ConnectMgr::ChallengeTag || id == ConnectMgr::Pin || id == ConnectMgr::PswdNewTag ||
           id == ConnectMgr::NextPasscodeTag || id == ConnectMgr::NextTokenCodeTag || id == ConnectMgr::UserPinTag;
}

// Skips URL parsing for empty input so that no empty host is produced from "".
std::string hostOf(const std::string& text)
{
    if (text.empty())
        return std::string();
    return URL(text).m_host;
}

}  // namespace

// Working state of one form run.
struct ConnectMgr::FormRun {
    bool success = false;
    bool syspin = false;
    bool passwordExpiring = false;
    bool certEnroll = false;
    // True while option elements are being collected for a select element; any other element ends
    // the list.
    bool inList = false;
    std::string listName;
    std::string listLabel;
    // Label of the option shown first; a non-empty value at the end of the run means a list or
    // radio set still has to be emitted.
    std::string listDefault;
    // Option label to submitted value; keys are labels, so a duplicate label keeps its first
    // value.
    std::map<std::string, std::string> listOptions;
    // Per-option group settings, keyed by option label; cleared only when a new select opens, not
    // by emitEntryGroup.
    std::map<std::string, PromptEntryBase::GroupAttributes> listGroups;
    std::string authId;
    std::string authType;
    // Kept as "-1" unless an error element carries an id attribute.
    std::string errorId = "-1";
    std::string errorMessage;
    std::string errorUri;
    bool tokenCondition = false;

    // Emits the collected select as a combo entry flagged as an entry group, then clears default
    // and options so that finishFormPrompt does not emit them a second time.
    void emitEntryGroup(ConnectPromptInfo& prompt)
    {
        PromptEntry* entry = new PromptEntry(listName, listLabel, Prompt_Combo, listDefault, listOptions);
        entry->setGroupAttributesMap(listGroups);
        entry->setEntryGroup(true);
        prompt.insertPromptEntry(entry);
        listDefault.clear();
        listOptions.clear();
    }
};

unsigned long ConnectMgr::processXml(XmlIfcMgr& parser, const std::string& xml)
{
    // The response is parsed into the caller's XmlIfcMgr, whose element list setPromptAttributes
    // reads afterwards.
    XmlParser reader(&parser, true);
    const unsigned long rc = reader.parseXml(xml, false);
    if (rc != 0)
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", rc, "Unable to process response from Gateway.\n%s",
                       AggAuth::Mask(xml).c_str());
    return rc;
}

std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg message;
    return translateElement(element, message);
}

// Builds the element text as a catalogue message with its param attributes as arguments and
// returns the translated result; message is left filled so callers can render it again.
std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& message)
{
    if (element == nullptr)
        return std::string();
    // Wrapped in SecureString so the raw text is wiped once it goes out of scope; the working copy
    // is zeroed by hand below.
    SecureString<std::string> text(upToNul(element->getElementValue()));
    std::string work = text.c_str();
    if (!work.empty()) {
        size_t at;
        // Each "<BR>" becomes a single carriage return, and one trailing line feed is dropped, so
        // "a<BR>b\n" becomes "a\rb".
        while ((at = work.find("<BR>")) != std::string::npos)
            work.replace(at, 4, 1, '\r');
        if (!work.empty() && work.back() == '\n')
            work.pop_back();
    }
    message.setMessage(work.c_str());
    SecureZeroBytes(&work[0], work.size());

    NVAttributes& attributes = element->getElementAttributes();
    const size_t count = attributes.numAttributes();
    // Checks param1 up to param(count-1), where count is the number of attributes; an element with
    // three attributes is checked for param1 and param2, and absent names are skipped.
    for (size_t i = 1; i < count; ++i) {
        const std::string name = "param" + std::to_string(i);
        if (attributes.hasAttribute(name)) {
            SecureString<std::string> argument(attributes.getAttributeValue(name));
            message.addArgument(argument.c_str());
        }
    }
    std::string out;
    // The text is the message and its parameters are substituted by the
    // catalogue itself: never used as a printf format.
    MsgCatalog::getMessage(message, out, true);
    return upToNul(out);
}

// Writes the named attribute into out, or an empty string when it is absent, and returns out so
// the call can be used inline.
std::string& ConnectMgr::getAttribute(NVAttributes& attributes, XmlElement*, std::string& out, const std::string& name)
{
    out = attributes.hasAttribute(name) ? attributes.getAttributeValue(name) : EmptyString;
    return out;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    return getAttribute(attributes, element, out, NameTag);
}

// Reads the name attribute and maps it through m_promptLabels to a catalogue id; the label is the
// translated text of that id.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& out)
{
    getAttribute(attributes, element, out, NameTag);
    const auto found = m_promptLabels.find(out);
    if (found != m_promptLabels.end()) {
        out = translatedFormText(found->second.c_str());
    } else {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getLabelAttribute", GLOBAL_ERROR_UNEXPECTED,
                       "authentication name not found.  label value =  %s, label name = %s", out.c_str(),
                       out.c_str());
        // An unknown name yields an empty label, which callers treat as invalid and which makes
        // the whole form run fail.
        out.clear();
    }
    return out;
}

// Rebuilds prompt from the parsed elements and returns false on a bad form method, an empty label
// or an SSO field without a login URL; otherwise returns finishFormPrompt's result.
bool ConnectMgr::setPromptAttributes(XmlIfcMgr& parser, ConnectPromptInfo& prompt)
{
    // Both prompt sets, the post-auth banner and the enrollment CA data are reset first, so
    // nothing from an earlier response survives into this one.
    prompt.reset();
    prompt.setSubmitButtonName(translatedFormText("Connect"));
    m_connectPromptInfo.reset();
    SecureString<std::string>::Reset(m_postAuthBanner);
    m_connectIfcData.setEnrollmentCAHref(EmptyString);
    m_connectIfcData.setUseEnrollmentCA(false);

    FormRun run;
    // Element order matters: auth flags must precede the banner they affect, and the sso-login
    // element must precede an sso input.
    const std::list<XmlElement*> elements = parser.getElementList();

    for (XmlElement* element : elements) {
        if (element == nullptr)
            continue;
        const std::string name = element->getElementName();
        NVAttributes& attributes = element->getElementAttributes();

        // A banner element with empty text is not treated as a banner here and falls through to
        // the later checks.
        if (name == PromptEntry::Banner && !element->getElementValue().empty()) {
            addFormBanner(element, run, prompt);
            continue;
        }
        if (name == PXDTag) {
            takeFormPostureToken(attributes);
            continue;
        }
        if (name == PXDMacTag) {
            takeFormPostureDownloads(attributes);
            continue;
        }
        if (name == AuthTag) {
            noteFormAuthStep(attributes, run);
            continue;
        }
        // Continue button.
        if (name == InputTag && attributes.getAttributeValue(TypeTag) == SubmitTag &&
            attributes.getAttributeValue(NameTag) == ContinueTag) {
            prompt.setSubmitButtonName(translatedFormText("Continue"));
            continue;
        }
        if (name == FormTag) {
            if (!takeFormTarget(attributes))
                return false;
            continue;
        }
        if (name == CaTag) {
            takeFormCertificateAuthority(attributes, prompt);
            continue;
        }
        if (takeFormSignOnData(name, element, prompt))
            continue;
        if (name == ErrorTag || name == MessageTag) {
            takeFormErrorOrMessage(name, element, attributes, run, prompt);
            continue;
        }
        // Lists.
        if (run.inList) {
            if (name == OptionTag) {
                addFormListOption(element, attributes, run);
                continue;
            }
            run.emitEntryGroup(prompt);
            run.inList = false;
        } else if (name == SelectTag) {
            if (!openFormList(element, attributes, run))
                return false;
            continue;
        }
        // Typed fields.
        if (!attributes.hasAttribute(TypeTag)) {
            run.inList = false;
            continue;
        }
        if (!addFormTypedField(element, attributes, run, prompt))
            return false;
        run.inList = false;
    }

    return finishFormPrompt(run, prompt);
}

// Under syspin the banner text becomes the prompt message; otherwise it is added as a banner entry
// whose label is chosen by the auth flags, with password expiry taking precedence over certificate
// enrollment.
void ConnectMgr::addFormBanner(XmlElement* element, FormRun& run, ConnectPromptInfo& prompt)
{
    SecureString<std::string> text(translateElement(element));
    if (run.syspin) {
        prompt.setMessage(text.c_str());
    } else {
        const char* label = run.passwordExpiring ? "Change Password"
                            : run.certEnroll     ? "Certificate Enrollment"
                                                 : "Connection Banner";
        prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translatedFormText(label), Prompt_Banner,
                                              text.c_str(), PromptEntryBase::EmptyLabelValues));
    }
    // A non-empty banner that follows a success auth step is kept as the post-authentication
    // banner.
    if (run.success && text.length() != 0)
        m_postAuthBanner = text;
}

// The posture token and ticket are only taken while no token has been verified, no posture event
// has fired and the posture API is not in use; only attributes that are present overwrite stored
// values.
void ConnectMgr::takeFormPostureToken(NVAttributes& attributes)
{
    if (m_connectIfcData.isPXDTokenVerified() || m_connectIfcData.hasPXDEventFired() ||
        m_connectIfcData.getUsePxdApi())
        return;
    if (attributes.hasAttribute(TokenTag))
        m_connectIfcData.m_pxdToken = attributes.getAttributeValue(TokenTag);
    if (attributes.hasAttribute(TicketTag))
        m_connectIfcData.m_pxdTicket = attributes.getAttributeValue(TicketTag);
}

// Stub and start URLs are kept unchanged once the posture token has been verified.
void ConnectMgr::takeFormPostureDownloads(NVAttributes& attributes)
{
    if (m_connectIfcData.isPXDTokenVerified())
        return;
    if (attributes.hasAttribute(StubUrlTag))
        m_connectIfcData.m_pxdStubUrl = attributes.getAttributeValue(StubUrlTag);
    if (attributes.hasAttribute(StartUrlTag))
        m_connectIfcData.m_pxdStartUrl = attributes.getAttributeValue(StartUrlTag);
}

// Records the current auth step id and type; the id also sets one of the four run flags when it
// matches success, syspin, password expiry or certificate enrollment.
void ConnectMgr::noteFormAuthStep(NVAttributes& attributes, FormRun& run)
{
    if (attributes.hasAttribute(IdTag)) {
        run.authId = attributes.getAttributeValue(IdTag);
        if (run.authId == SuccessTag)
            run.success = true;
        else if (run.authId == SyspinTag)
            run.syspin = true;
        else if (run.authId == PswdExpTag)
            run.passwordExpiring = true;
        else if (run.authId == CertEnrollTag)
            run.certEnroll = true;
    }
    if (attributes.hasAttribute(TypeTag))
        run.authType = attributes.getAttributeValue(TypeTag);
}

// The action becomes the submit location; any method other than get or post aborts the whole form
// run.
bool ConnectMgr::takeFormTarget(NVAttributes& attributes)
{
    if (attributes.hasAttribute(ActionTag))
        m_connectIfcData.setLocation(attributes.getAttributeValue(ActionTag));
    if (attributes.hasAttribute(MethodTag)) {
        const std::string method = attributes.getAttributeValue(MethodTag);
        if (method == GetTag) {
            m_connectIfcData.setOpcode(ConnectIfcData::OPERATION_GET);
        } else if (method == PostTag) {
            m_connectIfcData.setOpcode(ConnectIfcData::OPERATION_POST);
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid method received.");
            return false;
        }
    }
    return true;
}

// Both status and href are required; the enrollment CA is only offered when status is enabled and
// plain HTTP is not barred, and a missing ConnectIfc counts as not barred.
void ConnectMgr::takeFormCertificateAuthority(NVAttributes& attributes, ConnectPromptInfo& prompt)
{
    if (!attributes.hasAttribute(StatusTag) || !attributes.hasAttribute(HrefTag)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Secure Gateway Local CA missing status or href tags");
        return;
    }
    ConnectIfc* exchange = getConnectIfc();
    const bool httpNotAllowed = exchange != nullptr && exchange->m_bHttpNotAllowed;
    if (attributes.getAttributeValue(StatusTag) == EnabledTag && !httpNotAllowed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is enabled on the secure gateway.");
        prompt.setHasEnrollmentCA(true);
        m_connectIfcData.setEnrollmentCAHref(attributes.getAttributeValue(HrefTag));
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is disabled on the secure gateway.");
    }
}

// Returns true when name is one of the sign-on elements and its text was stored, so
// setPromptAttributes can skip the remaining checks.
bool ConnectMgr::takeFormSignOnData(const std::string& name, XmlElement* element, ConnectPromptInfo& prompt)
{
    if (name == SsoLoginTag) {
        m_connectIfcData.m_ssoLoginUrl = element->getElementValue();
        // Only the first-version login element switches the prompt to the default-browser SSO
        // type; the v2 login element just stores the URL.
        prompt.setConnectPromptType(ConnectPrompt_SSODefaultBrowser);
        return true;
    }
    if (name == SsoLogoutTag || name == SsoV2LogoutTag) {
        m_connectIfcData.m_ssoLogoutUrl = element->getElementValue();
        return true;
    }
    if (name == SsoV2LoginTag) {
        m_connectIfcData.m_ssoLoginUrl = element->getElementValue();
        return true;
    }
    if (name == SsoV2LoginFinalTag) {
        m_connectIfcData.m_ssoLoginFinalUrl = element->getElementValue();
        return true;
    }
    if (name == SsoV2LogoutFinalTag) {
        m_connectIfcData.m_ssoLogoutFinalUrl = element->getElementValue();
        return true;
    }
    if (name == SsoV2TokenCookieNameTag) {
        m_connectIfcData.m_ssoTokenCookieName = element->getElementValue();
        return true;
    }
    if (name == SsoV2ErrorCookieNameTag) {
        m_connectIfcData.m_ssoErrorCookieName = element->getElementValue();
        return true;
    }
    if (name == SsoV2BrowserModeTag) {
        m_connectIfcData.m_ssoBrowserMode = element->getElementValue();
        return true;
    }
    if (name == SsoHashAlgorithmTag) {
        eHashAlg algorithm = HASH_ALG_NONE;
        // The algorithm is only replaced by one with a higher enum value, so across several
        // elements the highest value seen is kept; an unrecognised value changes nothing.
        if (getHashAlgorithmType(element->getElementValue(), algorithm) == 0 &&
            static_cast<int32_t>(algorithm) > static_cast<int32_t>(m_connectIfcData.m_hashAlgorithm))
            m_connectIfcData.m_hashAlgorithm = algorithm;
        return true;
    }
    return false;
}

// Shows error or message text and, for error elements, records the error code and text in run and
// on the prompt for finishFormPrompt.
void ConnectMgr::takeFormErrorOrMessage(const std::string& name, XmlElement* element, NVAttributes& attributes,
                                        FormRun& run, ConnectPromptInfo& prompt)
{
    // Once the prompt carries an authentication error, later error and message elements are
    // ignored, so the first error wins.
    if (prompt.hasAuthenticationError())
        return;
    MsgWithArg message;
    SecureString<std::string> text(translateElement(element, message));
    // Text made only of blanks, tabs, line breaks or backspaces is not shown, though an error
    // element is still recorded below.
    if (hasVisibleText(text.c_str())) {
        if (prompt.getPromptEntry(PromptEntry::Banner) != nullptr) {
            prompt.setMessage(text.c_str());
        } else if (isChallengeLikeAuthId(run.authId)) {
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, translatedFormText("Authentication Message"),
                                                  Prompt_Banner, text.c_str(),
                                                  PromptEntryBase::EmptyLabelValues));
            // The text has gone into the banner entry, so the message is set to a single space
            // rather than left empty.
            prompt.setMessage(" ");
        } else {
            prompt.setMessage(text.c_str());
        }
    }
    if (name == ErrorTag) {
        // Code used when the error element has no id attribute; in that case errorId stays "-1"
        // and the shown text is used as the error text.
        std::string code = "24";
        if (m_connectIfcData.hasPXDToken() && m_connectIfcData.getProcessedPXDData() == 0)
            m_connectIfcData.setVerifyPXDTokenOnly();
        std::string errorText = text.c_str();
        if (attributes.hasAttribute(IdTag)) {
            code = attributes.getAttributeValue(IdTag);
            errorText.clear();
            // With an id, the error text is rendered again from the same message object that
            // translateElement filled.
            MsgCatalog::getMessage(message, errorText, true);
            errorText = upToNul(errorText);
            run.errorId = code;
        }
        run.errorMessage = errorText;
        if (attributes.hasAttribute(UriTag))
            run.errorUri = m_connectIfcData.getHostURL() + attributes.getAttributeValue(UriTag);
        // atoi turns a non-numeric id into 0.
        prompt.setAuthenticationError(std::atoi(code.c_str()));
        prompt.setAuthenticationErrorMessage(errorText);
        CAppLog::LogMessage(MID_QVNAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG, errorText.c_str());
    }
}

// Adds one option to the open list; the first option's label is the default until an option marked
// selected replaces it.
void ConnectMgr::addFormListOption(XmlElement* element, NVAttributes& attributes, FormRun& run)
{
    const std::string label = element->getElementValue();
    if (run.listDefault.empty())
        run.listDefault = label;
    PromptEntryBase::GroupAttributes group;
    if (attributes.hasAttribute(ValueTag)) {
        run.listOptions.insert(std::make_pair(label, attributes.getAttributeValue(ValueTag)));
    } else {
        // Without a value attribute the label is also the submitted value, and only in this case
        // is the selected attribute honoured.
        run.listOptions.insert(std::make_pair(label, label));
        if (attributes.hasAttribute("selected")) {
            run.listDefault = label;
            UserPreferences* preferences = getUserPreferences();
            // A selected option is also stored as the user's default group, and its token flag
            // comes from the current auth type unless an auth-type attribute follows.
            if (preferences != nullptr)
                preferences->setDefaultGroup(label);
            group.tokenAuthentication = SDIMgr::IsAuthTypeSDI(run.authType);
        }
    }
    // noaaa "0" means the group uses credentials; any other value clears the flag.
    if (attributes.hasAttribute("noaaa"))
        group.usesCredentials = attributes.getAttributeValue("noaaa") == "0";
    if (attributes.hasAttribute("auth-type"))
        group.tokenAuthentication = SDIMgr::IsAuthTypeSDI(attributes.getAttributeValue("auth-type"));
    if (attributes.hasAttribute("username"))
        group.userName = attributes.getAttributeValue("username");
    // Editable unless the attribute is exactly "false"; the secondary user name flag below follows
    // the same rule.
    if (attributes.hasAttribute("username_editable"))
        group.userNameEditable = attributes.getAttributeValue("username_editable") != "false";
    if (attributes.hasAttribute("second-auth"))
        group.secondAuthentication = attributes.getAttributeValue("second-auth") == "1";
    if (attributes.hasAttribute("secondary_username"))
        group.secondaryUserName = attributes.getAttributeValue("secondary_username");
    if (attributes.hasAttribute("secondary_username_editable"))
        group.secondaryUserNameEditable =
            attributes.getAttributeValue("secondary_username_editable") != "false";
    // Settings for a repeated label replace the earlier ones, while listOptions keeps the first
    // value.
    run.listGroups[label].deepCopy(group);
}

// Starts collecting options for a select element; returns false and fails the form run when no
// label can be resolved.
bool ConnectMgr::openFormList(XmlElement* element, NVAttributes& attributes, FormRun& run)
{
    // Options already pending from an earlier radio set are kept and end up under this list's name
    // and label.
    if (!run.listDefault.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Multiple selection object (i.e. combox) not currently supported.");
    run.listName = attributes.getAttributeValue(NameTag);
    getLabelAttribute(attributes, element, run.listLabel);
    if (run.listLabel.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
        return false;
    }
    run.listGroups.clear();
    run.inList = true;
    return true;
}

// Adds a text, password or SSO entry to the prompt, a hidden entry to m_connectPromptInfo, or one
// radio option to the run; other types add nothing and still return true.
bool ConnectMgr::addFormTypedField(XmlElement* element, NVAttributes& attributes, FormRun& run,
                                   ConnectPromptInfo& prompt)
{
    const std::string type = attributes.getAttributeValue(TypeTag);
    if (type == TextTag || type == PasswordTag || type == SSOTokenTag) {
        const std::string entryName = attributes.getAttributeValue(NameTag);
        std::string label;
        getLabelAttribute(attributes, element, label);
        if (label.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
            return false;
        }
        SecureString<std::string> entryValue(element->getElementValue());
        PromptEntryBase::SingleAttributes single;
        if (attributes.hasAttribute("second-auth"))
            single.secondAuthenticationField = attributes.getAttributeValue("second-auth") == "1";
        PromptType promptType = type == PasswordTag ? Prompt_Password : Prompt_Input;
        if (type == SSOTokenTag) {
            // The SSO field relies on an sso-login or sso-v2-login element earlier in the
            // response.
            if (m_connectIfcData.m_ssoLoginUrl.empty()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "got sso input but no sso login url element.");
                return false;
            }
            promptType = Prompt_SSO;
            single.ssoLoginAddress = m_connectIfcData.m_ssoLoginUrl;
            single.ssoFinalAddress = m_connectIfcData.m_ssoLoginFinalUrl;
            single.ssoTokenCookieName = m_connectIfcData.m_ssoTokenCookieName;
            single.ssoErrorCookieName = m_connectIfcData.m_ssoErrorCookieName;
            single.externalBrowser = m_connectIfcData.isSsoBrowserModeExternal();
            // Hosts the SSO browser may use: the login host, the final host and the gateway host,
            // skipping any that are empty.
            for (const std::string& host : {hostOf(m_connectIfcData.m_ssoLoginUrl),
                                            hostOf(m_connectIfcData.m_ssoLoginFinalUrl),
                                            m_connectIfcData.getHost()}) {
                if (!host.empty())
                    single.hosts.insert(host);
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "browser mode: %s", m_connectIfcData.m_ssoBrowserMode.c_str());
            single.ssoUserAgent = TQUserAgent::GenerateUserAgent(TQ_USERAGENT_BROWSER);
            single.number = 0;
        }
        PromptEntry* entry = new PromptEntry(entryName, label, promptType, entryValue.c_str(),
                                             PromptEntryBase::EmptyLabelValues);
        // With aggregate auth the gateway's disabled attribute decides; otherwise a field that
        // arrives already filled is locked, so an entry with value "bob" is disabled.
        if (isAggAuthEnabled())
            entry->setEnabled(attributes.getAttributeValue("disabled") != "true");
        else
            entry->setEnabled(entryValue.length() == 0);
        entry->setSingleAttributes(single);
        // The prompt type follows whether any SSO login URL is known, not the type of this one
        // field.
        prompt.setConnectPromptType(m_connectIfcData.m_ssoLoginUrl.empty() ? ConnectPrompt_Credentials
                                                                           : ConnectPrompt_SSO);
        if (type == SSOTokenTag)
            entry->setVisible(false);
        prompt.addPromptEntry(entry);
    } else if (type == HiddenTag) {
        const std::string entryName = attributes.getAttributeValue(NameTag);
        SecureString<std::string> hiddenValue(attributes.getAttributeValue(ValueTag));
        // Hidden values are kept in the separate prompt set so that they are not shown to the
        // user.
        m_connectPromptInfo.addPromptEntry(new PromptEntry(entryName, entryName, Prompt_Hidden,
                                                           hiddenValue.c_str(), PromptEntryBase::EmptyLabelValues));
    } else if (type == RadioTag) {
        // Each radio input overwrites the list name and label and adds one option; the first
        // non-empty label becomes the default, and finishFormPrompt emits the set as a plain combo
        // entry.
        run.listName = attributes.getAttributeValue(NameTag);
        getLabelAttribute(attributes, element, run.listLabel);
        if (run.listLabel.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
            return false;
        }
        if (attributes.hasAttribute(ValueTag) && attributes.hasAttribute(LabelTag)) {
            const std::string label = attributes.getAttributeValue(LabelTag);
            run.listOptions.insert(std::make_pair(label, attributes.getAttributeValue(ValueTag)));
            if (run.listDefault.empty() && !label.empty())
                run.listDefault = label;
        }
    }
    return true;
}

// Completes the prompt after all elements are read and returns prompt.valid(), also when SDI
// processing fails.
bool ConnectMgr::finishFormPrompt(FormRun& run, ConnectPromptInfo& prompt)
{
    if (!run.listDefault.empty()) {
        // A select still open at the end is emitted as an entry group; otherwise the pending
        // options came from radio inputs and become a plain combo.
        if (run.inList) {
            run.emitEntryGroup(prompt);
        } else {
            prompt.addPromptEntry(
                new PromptEntry(run.listName, run.listLabel, Prompt_Combo, run.listDefault, run.listOptions));
            run.listDefault.clear();
            run.listOptions.clear();
        }
    }
    // Remembered values are filled in before the group entry is read, so the tunnel group below
    // can be a remembered group.
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        getAutomaticPreferences(*preferences, prompt);

    PromptEntry* groupEntry = prompt.getPromptEntry(PromptEntry::GroupList);
    PromptEntry* userEntry = prompt.getPromptEntry(PromptEntry::Username);
    PromptEntry* passwordEntry = prompt.getPromptEntry(PromptEntry::Password);
    if (!isAggAuthEnabled() && groupEntry != nullptr)
        prompt.setTunnelGroup(groupEntry->getValue());

    if (prompt.hasAuthenticationError()) {
        processAuthError(run.errorId, run.errorMessage, run.errorUri, run.tokenCondition, prompt);
        // Returns early when the error is a request parse error, skipping SDI processing.
        if (prompt.hasAuthenticationError() && prompt.getAuthenticationError() == GatewayAuthError_ServerRequestParseError)
            return prompt.valid();
    }

    // SDI processing works on a copy of the message, which is written back only when it changed
    // and no authentication error is set, then zeroed.
    std::string message = prompt.getMessage();
    if (m_pSDIMgr != nullptr) {
        long rc = 0;
        if (groupEntry != nullptr) {
            rc = m_pSDIMgr->ProcessPromptData(run.tokenCondition, *groupEntry, userEntry, passwordEntry, message,
                                              m_connectPromptInfo);
            if (rc != 0)
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "%s", "Group List");
        } else {
            rc = m_pSDIMgr->ProcessPromptData(run.tokenCondition, run.authId, run.authType, userEntry, passwordEntry,
                                              message, m_connectPromptInfo);
            if (rc != 0)
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "%s", "Group URL");
        }
    }
    if (!prompt.hasAuthenticationError() && message != prompt.getMessage())
        prompt.setMessage(message);
    if (!message.empty())
        SecureZeroBytes(&message[0], message.size());
    return prompt.valid();
}

// Copies the values of input and combo entries, plus the secondary password, from one prompt set
// to another, never copying the password entry; with addMissing, absent entries are created using
// the name as the label.
void ConnectMgr::copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool addMissing)
{
    std::list<std::string> names;
    from.getListPromptNames(names);
    for (const std::string& name : names) {
        if (name == PromptEntry::Password)
            continue;
        const PromptEntry* source = from.getPromptEntry(name);
        if (source == nullptr)
            continue;
        const PromptType type = source->getPromptType();
        if (type != Prompt_Input && type != Prompt_Combo && name != SecondaryPasswordTag)
            continue;
        PromptEntry* target = to.getPromptEntry(name);
        if (target != nullptr) {
            target->setValue(source->getValue());
        } else if (addMissing) {
            PromptEntry* added = new PromptEntry(name, name, type, "", PromptEntryBase::EmptyLabelValues);
            added->setValue(source->getValue());
            to.addPromptEntry(added);
        }
    }
}

// ---- Automatic preferences -----------------------------------------------------------

void ConnectMgr::getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);

    // With no PreferenceMgr instance or a failed lookup, the policy object is used as constructed.
    LocalTQPolicyInfo policy;
    {
        CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
        if (!manager) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            const unsigned long rc = manager->getLocalPolicyInfo(policy);
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        }
    }
    const std::vector<bool> restrictions = policy.RestrictPrefCaching();
    // An option index beyond the end of the restriction vector counts as not restricted.
    auto restricted = [&restrictions](RestrictPrefCachingOption option) {
        const size_t index = static_cast<size_t>(option);
        return index < restrictions.size() && restrictions[index];
    };
    // User names are filled only when options 1, 3 and 5 are all unrestricted; the group only
    // depends on option 5.
    const bool fillUsers = !restricted(RestrictPrefCachingOption(1)) && !restricted(RestrictPrefCachingOption(3)) &&
                           !restricted(RestrictPrefCachingOption(5));
    const bool fillGroup = !restricted(RestrictPrefCachingOption(5));

    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        // Disabled entries keep the value the gateway sent.
        if (entry == nullptr || !entry->isEnabled())
            continue;
        if (name == PromptEntry::Username) {
            if (fillUsers)
                entry->setValue(preferences.getDefaultUser());
        } else if (name == PromptEntry::SecondaryUsername) {
            if (fillUsers)
                entry->setValue(preferences.getDefaultSecondUser());
        } else if (name == PromptEntry::GroupList) {
            if (fillGroup)
                entry->setValue(preferences.getDefaultGroup());
        }
    }
}

// Stores the values of the enabled user, secondary user and group entries as the new defaults,
// without checking the caching restrictions that getAutomaticPreferences applies.
void ConnectMgr::setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || !entry->isEnabled())
            continue;
        if (name == PromptEntry::Username)
            preferences.setDefaultUser(entry->getValue());
        else if (name == PromptEntry::SecondaryUsername)
            preferences.setDefaultSecondUser(entry->getValue());
        else if (name == PromptEntry::GroupList)
            preferences.setDefaultGroup(entry->getValue());
    }
}
