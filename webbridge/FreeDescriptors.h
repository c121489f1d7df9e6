// How many more descriptors the process may open before it reaches its limit.
#pragma once

// The soft RLIMIT_NOFILE less the descriptors open now; a large number when
// there is no limit, 0 when not even the count can be taken (no descriptor
// left to read the list with).
int freeDescriptors();
