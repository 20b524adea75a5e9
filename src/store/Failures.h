#pragma once

#include "support/failures/Failures.h"

// The stores name failures as the rest of the program does.
namespace vesperline::store {

using failures::anyInChain;
using failures::failureKind;
using failures::failureText;
using failures::failureTrace;

}  // namespace vesperline::store
