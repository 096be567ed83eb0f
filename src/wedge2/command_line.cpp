#include "wedge2/command_line.h"
