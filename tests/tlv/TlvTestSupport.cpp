/*
 * Defines the static counters that FakeDataCrypt objects and the tests share: the live-object
 * count and the result a decrypt forces.
 */
#include "TlvTestSupport.h"

int FakeDataCrypt::s_live = 0;
long FakeDataCrypt::s_decryptResult = 0;
