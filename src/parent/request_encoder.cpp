#include "parent/request_encoder.h"
