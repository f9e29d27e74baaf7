/*
 * Provides the one process-wide Registry instance, created on first use.
 */
#include "util/Registry.h"

namespace corvane {

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

} // namespace corvane
