#include "CertObj.h"

CertObj::CertObj() = default;

CertObj::~CertObj() = default;
