#pragma once

// The slot record lives with the planning session, which holds a list of them.
#include "model/ForecastSlot.h"
