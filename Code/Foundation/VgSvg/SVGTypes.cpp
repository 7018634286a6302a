#include "Foundation/VgSvg/SVGTypes.h"

#include <utility>

namespace foundation::vg::svg {

SVGElement::~SVGElement()
{
    if (children.IsEmpty())
        return;
    // Every descendant is moved into one flat list before it dies, so no destructor below this one
    // ever finds children of its own.
    core::Array<SVGElement> pending = std::move(children);
    while (!pending.IsEmpty())
    {
        SVGElement last = std::move(pending.Back());
        pending.PopBack();
        for (SVGElement& child : last.children)
            pending.PushBack(std::move(child));
        last.children.Clear();
    }
}

} // namespace foundation::vg::svg
