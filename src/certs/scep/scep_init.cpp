/*
 * Registers the SCEP attribute identifiers with OpenSSL and keeps their numeric ids in scep_oids,
 * then runs scep_init_rand and scep_socketlib_init. scep_init runs these steps in that order and
 * stops at the first failure. The counter rises only after all of them succeed, so a failed call
 * can simply be repeated, while any call after a success returns at once.
 */
#include "scep.h"

#include <openssl/objects.h>

#include <string>

#include "scep_logging.h"
#include "scep_util.h"

// Indexed like kOidRows: entry i holds the OpenSSL numeric id registered for row i, filled in by
// init_oids.
int32_t scep_oids[SCEP_OID_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

struct OidRow {
    const char* oid;
    const char* shortName;
    const char* longName;
};

// Rows 7 and 8 are the library's own identifiers under its private arc.
const OidRow kOidRows[SCEP_OID_COUNT] = {
    {"2.16.840.1.113733.1.9.2", "messageType", "messageType"},
    {"2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
    {"2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
    {"2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
    {"2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
    {"2.16.840.1.113733.1.9.7", "transId", "transId"},
    {"2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
    {"1.3.6.1.4.1.58437.7.1.1", "authzBlob", "authorization Blob"},
    {"1.3.6.1.4.1.58437.7.1.2", "validity", "validity Period"},
};

int s_initCount = 0;

}  // namespace

int32_t init_oids()
{
    for (int i = 0; i < SCEP_OID_COUNT; ++i) {
        // An identifier left registered by an earlier, partly failed call is
        // taken over, so that a retry can succeed.
        int nid = OBJ_txt2nid(kOidRows[i].oid);
        // A found identifier is reused only when its registered short name equals this row's;
        // otherwise the row is registered anew with OBJ_create.
        if (nid == NID_undef || OBJ_nid2sn(nid) == nullptr ||
            std::string(OBJ_nid2sn(nid)) != kOidRows[i].shortName) {
            nid = OBJ_create(kOidRows[i].oid, kOidRows[i].shortName, kOidRows[i].longName);
        }
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
            return SCEP_RC_ERROR;
        }
        scep_oids[i] = nid;
    }
    return SCEP_RC_OK;
}

int32_t scep_socketlib_init()
{
    // There is nothing to set up here; success is reported unconditionally.
    return SCEP_RC_OK;
}

int32_t scep_socketlib_cleanup()
{
    return SCEP_RC_OK;
}

int32_t scep_init()
{
    // Once a call has succeeded, later calls do no work at all.
    if (s_initCount > 0) {
        return SCEP_RC_OK;
    }
    int32_t rc = init_oids();
    if (rc != SCEP_RC_OK) {
        return rc;
    }
    rc = scep_init_rand();
    if (rc != SCEP_RC_OK) {
        return rc;
    }
    rc = scep_socketlib_init();
    if (rc != SCEP_RC_OK) {
        return rc;
    }
    ++s_initCount;
    return SCEP_RC_OK;
}

int32_t scep_cleanup()
{
    scep_socketlib_cleanup();
    return SCEP_RC_OK;
}
