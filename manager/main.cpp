// <brand>ukey: the key manager (see ZVUKeyManagerMain.h).
#include "ZVUKeyManagerMain.h"

int main(int argc, char* argv[])
{
    return ZVUKeyManager_main(argc, argv);
}
