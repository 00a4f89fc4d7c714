// Ending or correcting an authentication exchange: the gateway logout, the
// aggregate-auth logout in the middle of an exchange, and the errors a
// gateway form carries.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

#include "CAppLog.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "GatewayAuthError.h"
#include "MsgCatalog.h"
#include "ReturnCodes.h"

namespace {
// Catalog message id set as the prompt message after a fatal or link-notice gateway error.
const char kReadyToConnect[] = "Ready to connect";

// Returns whatever MsgCatalog::getMessage writes for msgid, starting from an empty string.
std::string translatedLogoutText(const char* msgid)
{
    std::string out;
    MsgCatalog::getMessage(msgid, out);
    return out;
}

// Whether a form's error id is the gateway's error, compared as text.
bool isGatewayError(const std::string& errorId, GatewayAuthError error)
{
    // Compares against the decimal text of the enum value, so a padded id such as "07" does not
    // match the value 7.
    return errorId == std::to_string(error);
}
}  // namespace

// Logs out of the gateway unless there is no network, in which case it returns 0 at once. Under
// aggregate auth, a logout document goes straight over the SSL connection, or through the agent
// for other protocols. Without aggregate auth, the connection interface makes its own logout
// request. A missing SSL interface returns 0 without logging.
long ConnectMgr::requestLogout(const std::string& reason)
{
    const NETENV_STATE environment = m_clientIfc.getCurrentNetEnvState();
    if (environment == NETENV_NO_CONNECTIVITY || environment == NETENV_NO_USABLE_INTERFACE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "No network connectivity, skipping logout request.");
        return 0;
    }
    if (isAggAuthEnabled()) {
        const SecureString<std::string> document = m_aggAuth.CreateLogoutXML(reason);
        if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
            if (m_pConnectIfc == nullptr)
                return 0;
            m_connectIfcData.m_aggAuthRequest = document;
            const long rc = m_pConnectIfc->send(m_connectIfcData);
            // The request field is wiped right after the send, so the logout document does not
            // stay in the shared connection data.
            ConnectIfcData::wipe(m_connectIfcData.m_aggAuthRequest);
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc);
            return rc;
        }
        const long rc = sendAggAuthResponseToAgent(document.c_str(), false, true, false);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return rc;
    }
    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NOT_INITIALIZED);
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    const long rc = exchange->requestLogout(m_connectIfcData);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::requestLogout", rc);
    return rc;
}

// Logs out in the middle of an exchange. The logout document is placed in m_aggAuthRequest. Type 2
// sends it by reconnecting. Type 3 passes it through sendResponseIkev2 with a copy of the shown
// prompt, whose password data is then cleared. Any other type is only logged, and 0 is returned.
long ConnectMgr::sendAggAuthLogout(const std::string& reason)
{
    m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateLogoutXML(reason);
    if (m_connectionType == 2) {
        const long rc = doConnectIfcConnect(true);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
        return rc;
    }
    if (m_connectionType == 3) {
        ConnectPromptInfo shown = m_clientIfc.getConnectPromptInfo();
        sendResponseIkev2(shown);
        shown.clearPasswordData();
        return 0;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", static_cast<int>(m_connectionType));
    return 0;
}

// Applies one error from a gateway form. The ids 15, 16 and 88 only set tokenCondition. Fatal and
// link-notice errors are shown, and the prompt message becomes the ready text. Certificate errors
// either reset the client certificate or show the message. A parse error over SSL aggregate auth
// with a version other than 1 is ignored. Any other error is shown when non-empty and set on the
// prompt.
void ConnectMgr::processAuthError(const std::string& errorId, const std::string& errorMessage,
                                  const std::string& url, bool& tokenCondition, ConnectPromptInfo& prompt)
{
    if (errorId == "15" || errorId == "16" || errorId == "88") {
        tokenCondition = true;
        return;
    }
    if (isGatewayError(errorId, GatewayAuthError_Fatal) || isGatewayError(errorId, GatewayAuthError_LinkNotice)) {
        if (errorMessage.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected empty last error message with error id %s",
                          errorId.c_str());
            return;
        }
        if (isGatewayError(errorId, GatewayAuthError_Fatal)) {
            errorNotice(errorMessage, m_clientIfc.suppressConnectionErrorPopups());
        } else {
            boost::property_tree::ptree link;
            link.put("notice", errorMessage);
            link.put("url", url);
            std::ostringstream json;
            boost::property_tree::write_json(json, link, true);
            // The link notice travels as pretty-printed JSON with the keys notice and url.
            m_clientIfc.notice(json.str(), MsgType_UrlError);
        }
        prompt.setMessage(translatedLogoutText(kReadyToConnect));
        return;
    }
    if (isGatewayError(errorId, GatewayAuthError_CertAuthFailed) ||
        isGatewayError(errorId, GatewayAuthError_CertRejected)) {
        if (!m_clientCertList.empty()) {
            // The client-certificate response type is set only without aggregate auth; the chosen
            // certificate is cleared in both cases.
            if (!isAggAuthEnabled())
                m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
            m_connectIfcData.clearClientAuthCert();
        } else {
            errorNotice(errorMessage, m_clientIfc.suppressConnectionErrorPopups());
        }
        return;
    }
    if (isGatewayError(errorId, GatewayAuthError_ServerRequestParseError) && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL && isAggAuthEnabled() &&
        m_aggAuth.GetAggAuthVersion() != static_cast<AGGAUTH_VERSION>(1))
        return;
    if (!errorMessage.empty())
        errorNotice(errorMessage, false);
    prompt.setAuthenticationErrorMessage(errorMessage);
}
