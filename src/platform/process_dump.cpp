/*
 * Clears the process's dumpable flag through prctl.
 */
#include "process_dump.h"

#include <sys/prctl.h>

bool process_disable_dump()
{
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}
