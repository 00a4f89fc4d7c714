// SCEP client library: result codes, protocol values, initialisation and
// the registered attribute identifiers.
#pragma once

#include <cstdint>

// Result codes of the library's functions.
#define SCEP_RC_ERROR 0
#define SCEP_RC_PENDING 1
#define SCEP_RC_REJECTED 2
#define SCEP_RC_OK 3
#define SCEP_RC_NO_CONNECTION 7
#define SCEP_RC_PKCS7_ERROR 8

// messageType values.
#define SCEP_MSG_CERTREP 3
#define SCEP_MSG_PKCSREQ 19
#define SCEP_MSG_GETCERTINITIAL 20
#define SCEP_MSG_GETCERT 21
#define SCEP_MSG_GETCRL 22

// pkiStatus values.
#define SCEP_PKISTATUS_SUCCESS 0
#define SCEP_PKISTATUS_FAILURE 2
#define SCEP_PKISTATUS_PENDING 3

// failInfo values.
#define SCEP_FAILINFO_BADALG 0
#define SCEP_FAILINFO_BADMESSAGECHECK 1
#define SCEP_FAILINFO_BADREQUEST 2
#define SCEP_FAILINFO_BADTIME 3
#define SCEP_FAILINFO_BADCERTID 4

// Stands for a pkiStatus or failInfo that was not received.
#define SCEP_VALUE_NONE (-1)

// Indexes into scep_oids.
#define SCEP_OID_MESSAGE_TYPE 0
#define SCEP_OID_PKI_STATUS 1
#define SCEP_OID_FAIL_INFO 2
#define SCEP_OID_SENDER_NONCE 3
#define SCEP_OID_RECIPIENT_NONCE 4
#define SCEP_OID_TRANS_ID 5
#define SCEP_OID_EXTENSION_REQ 6
#define SCEP_OID_AUTHZ_BLOB 7
#define SCEP_OID_VALIDITY 8
#define SCEP_OID_COUNT 9

// OpenSSL NIDs of the SCEP attributes and the library's own extensions,
// filled by init_oids.
extern int32_t scep_oids[SCEP_OID_COUNT];

// Once per process: identifiers, random seeding, socket library. Later
// calls return SCEP_RC_OK at once; a failed step leaves it to be retried.
int32_t scep_init();
int32_t scep_cleanup();
int32_t scep_socketlib_init();
int32_t scep_socketlib_cleanup();
// Registers the nine identifiers; SCEP_RC_OK or SCEP_RC_ERROR.
int32_t init_oids();

// A digest, cipher or key size too weak to use for a new request: MD5,
// single DES, RSA below SCEP_RSA_MIN_BITS.
#define SCEP_RC_WEAK_ALGORITHM 9

// Smallest RSA key the library generates or accepts for a new request.
#define SCEP_RSA_MIN_BITS 2048
