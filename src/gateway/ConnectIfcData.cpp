#include "ConnectIfcData.h"

#include "CAppLog.h"
#include "CConnectIfcDataTLV.h"
#include "ReturnCodes.h"

ConnectIfcData::ConnectIfcData() : m_connectMessageResult(0), m_agentResponseReceived(false), m_pxdTokenVerified(0)
{
}

ConnectIfcData::~ConnectIfcData() = default;

void ConnectIfcData::reset()
{
    m_connectMessageResult = 0;
    m_lastConnectError.clear();
    m_responseString.clear();
}

long ConnectIfcData::populateTlvFromData(CConnectIfcDataTLV& tlv)
{
    long rc = tlv.SetConnectMessageResult(m_connectMessageResult);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::SetConnectMessageResult", rc);
        return rc;
    }
    if ((rc = tlv.SetLastConnectError(m_lastConnectError)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::SetLastConnectError", rc);
        return rc;
    }
    if ((rc = tlv.SetResponseString(m_responseString)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::SetResponseString", rc);
        return rc;
    }
    return 0;
}

long ConnectIfcData::populateDataFromTlv(CConnectIfcDataTLV& tlv)
{
    reset();
    long rc = tlv.GetConnectMessageResult(m_connectMessageResult);
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::GetConnectMessageResult", rc);
        return rc;
    }
    rc = tlv.GetLastConnectError(m_lastConnectError);
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::GetLastConnectError", rc);
        return rc;
    }
    rc = tlv.GetResponseString(m_responseString);
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::GetResponseString", rc);
        return rc;
    }
    return 0;
}
