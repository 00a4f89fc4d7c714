#include "CIpcDepot.h"

#include "ReturnCodes.h"

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    if (depot != IPCDEPOT_ID_AGENT)
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    port = AGENT_DEPOT_PORT;
    return 0;
}
