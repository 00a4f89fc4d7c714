// Routing class of an IPC message, carried in the low five bits of header
// byte 24 (below 32). The values have no names: 0 acknowledgements, 1 tunnel
// start and pre-tunnel traffic, 3 notices, 4 state, 5 link control,
// 6 session commands, 7 preference updates, 8 statistics and session
// information, 9 downloader arguments, 10 event notifications, 12 requests
// and answers between the API and the agent.
#pragma once

typedef unsigned int IPC_MESSAGE_TYPE;
