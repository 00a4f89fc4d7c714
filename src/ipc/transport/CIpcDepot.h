// The agent side's registry of IPC connections. Only the depot port look-up
// that the client transport needs is here; listening, accepting and routing
// between connections are still missing.
#pragma once

enum IPCDEPOT_ID : unsigned int {
    IPCDEPOT_ID_AGENT = 1,  // the VPN agent's depot
};

class CIpcDepot {
public:
    static const unsigned short AGENT_DEPOT_PORT = 29754;

    // The TCP port of the depot on 127.0.0.1. IPCDEPOT_ERROR_BAD_PARAMETER
    // (port untouched) for an unknown depot.
    static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);
};
