#include "Foundation/UiCore/Style/StyleSelector.h"

#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

void SelectorCompound::AddClass(core::StringView name)
{
    const uint64_t hash = detail::StyleNameHash(name);
    if (m_classes.IsEmpty())
        m_firstClassHash = hash;
    m_classes.PushBack(Class{core::String(name), hash});
}

bool SelectorCompound::IsEmpty() const noexcept
{
    return !type && !unresolvedType && m_classes.IsEmpty() && !id && !state && structural == StructuralMatch::None;
}

bool SelectorCompound::MatchesClasses(const View& view) const noexcept
{
    for (const Class& c : m_classes)
        if (!view.HasClassHashed(c.hash, c.name))
            return false;
    return true;
}

bool SelectorCompound::MatchesStructure(const View& view) const noexcept
{
    const ViewGroup* parent = core::Cast<ViewGroup>(view.Parent());
    if (HasStructural(structural, StructuralMatch::FirstChild) &&
        !(parent && parent->ChildCount() > 0 && parent->GetChildAt(0) == &view))
        return false;
    if (HasStructural(structural, StructuralMatch::LastChild) &&
        !(parent && parent->ChildCount() > 0 && parent->GetChildAt(parent->ChildCount() - 1) == &view))
        return false;
    if (HasStructural(structural, StructuralMatch::Empty))
    {
        const ViewGroup* group = core::Cast<ViewGroup>(&view);
        if (group && group->ChildCount() > 0)
            return false;
    }
    return true;
}

void StyleSelector::AddAncestor(SelectorCompound compound, bool child)
{
    ancestors.Insert(0, SelectorAncestor{static_cast<SelectorCompound&&>(compound), child});
}

bool StyleSelector::IsPseudoElementOnly(core::StringView name) const noexcept
{
    return part && part->GetView() == name && SelectorCompound::IsEmpty() && ancestors.IsEmpty();
}

bool StyleSelector::Matches(const View& view, ControlState state, core::StringView askedPart) const noexcept
{
    return MatchesTyped(view, view.GetType(), state, askedPart);
}

// Backtracking over descendant entries, with one remembered fact per entry: the nearest distance
// (from the subject, in parents) at which a search for that entry's element failed. A search
// from there saw every ancestor beyond it, and whether an ancestor satisfies an entry and all the
// entries after it depends only on the two, so a later search stops at that distance and one that
// starts there fails at once. Each entry is thus tested at most once per ancestor: a match costs
// at most depth x entries compound tests, where plain backtracking on a crafted sheet costs
// depth^entries.
bool StyleSelector::MatchAncestors(const View& subject) const noexcept
{
    auto test = [](const SelectorCompound& compound, const View& element) {
        return compound.MatchesElement(element, element.GetType(), element.GetControlState());
    };

    struct Frame
    {
        const View* element; // the ancestor entry i matched
        uint32_t distance;   // its distance from the subject
        uint32_t start;      // the distance of the element the search started from
    };
    constexpr uint32_t kInlineEntries = 16;
    constexpr uint32_t kNever = UINT32_MAX;

    const uint64_t count = ancestors.Size();
    Frame inlineFrames[kInlineEntries];
    uint32_t inlineFailed[kInlineEntries];
    Frame* frames = inlineFrames;
    uint32_t* failedFrom = inlineFailed;
    core::Array<Frame> heapFrames(core::DefaultAllocator());
    core::Array<uint32_t> heapFailed(core::DefaultAllocator());
    if (count > kInlineEntries) [[unlikely]]
    {
        heapFrames.Resize(count);
        heapFailed.Resize(count);
        frames = heapFrames.Data();
        failedFrom = heapFailed.Data();
    }
    for (uint64_t i = 0; i < count; ++i)
        failedFrom[i] = kNever;

    uint64_t i = 0;
    const View* element = &subject; // the element entry i relates to
    uint32_t distance = 0;
    const View* candidate = nullptr; // the next ancestor a descendant entry tries
    uint32_t candidateDistance = 0;
    uint32_t start = 0;
    bool searching = false; // resuming a descendant search at `candidate`

    for (;;)
    {
        if (!searching)
        {
            if (i == count)
                return true;
            const SelectorAncestor& entry = ancestors[i];
            if (entry.child)
            {
                const View* parent = element->Parent();
                if (parent && test(entry.compound, *parent))
                {
                    frames[i] = {parent, distance + 1, distance};
                    element = parent;
                    distance = distance + 1;
                    ++i;
                    continue;
                }
            }
            else if (distance < failedFrom[i])
            {
                candidate = element->Parent();
                candidateDistance = distance + 1;
                start = distance;
                searching = true;
            }
        }
        if (searching)
        {
            const SelectorCompound& compound = ancestors[i].compound;
            const uint32_t limit = failedFrom[i];
            bool found = false;
            for (; candidate && candidateDistance <= limit; candidate = candidate->Parent(), ++candidateDistance)
            {
                if (test(compound, *candidate))
                {
                    found = true;
                    break;
                }
            }
            searching = false;
            if (found)
            {
                frames[i] = {candidate, candidateDistance, start};
                element = candidate;
                distance = candidateDistance;
                ++i;
                continue;
            }
            failedFrom[i] = start;
        }
        // Entry i failed: resume the nearest earlier descendant search past its current element.
        for (;;)
        {
            if (i == 0)
                return false;
            --i;
            if (ancestors[i].child)
                continue;
            candidate = frames[i].element->Parent();
            candidateDistance = frames[i].distance + 1;
            start = frames[i].start;
            searching = true;
            break;
        }
    }
}

} // namespace foundation::ui
