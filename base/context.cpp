/*
 * Builds the Cancelled-kind error that check_cancelled returns.
 */
#include "base/context.h"

namespace vorrel {

InternalError cancelled_error() { return InternalError{"cancelled", ErrorKind::Cancelled}; }

}  // namespace vorrel
