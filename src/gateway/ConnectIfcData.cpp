#include "ConnectIfcData.h"

ConnectIfcData::ConnectIfcData() : m_pxdTokenVerified(0) {}

ConnectIfcData::~ConnectIfcData() = default;
