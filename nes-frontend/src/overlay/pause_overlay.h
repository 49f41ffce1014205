// The pause overlay's record, for code that only holds or messages it.
#pragma once

#include "overlay/pause.h"
