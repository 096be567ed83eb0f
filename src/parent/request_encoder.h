// Building a command tail for the wedge from structured input.
#pragma once

#include <string>

namespace wedge_run {}
