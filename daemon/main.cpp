// tqhdaemon: the device daemon (see ZVUKeyDaemon.h).
#include "ZVUKeyDaemon.h"

int main(int argc, char* argv[])
{
    return ZVUKeyDaemon_main(argc, argv);
}
