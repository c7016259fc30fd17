// dravel-map's DLog (log.h). The map unit's messages are what the game reports about the maps
// it reads and saves; the tool says what it has to say itself, on standard error, so they are
// not shown.
#include "log.h"

void DLog(const char*, ...) {}
