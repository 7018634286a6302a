/*
 * Evaluates a pass's enable condition, testing for emptiness before calling it.
 */
#include "Foundation/RenderGraph/Callbacks.h"

namespace foundation::rendergraph {

bool IsEnabled(const EnableCondition& condition)
{
    return !condition || condition();
}

} // namespace foundation::rendergraph
