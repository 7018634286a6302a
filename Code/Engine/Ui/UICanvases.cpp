// The canvases step of the UI frame: turns the UI components of every scene into view trees. Screen
// canvases hang in CanvasHostViews beside the scene's content layer, billboards in the content
// layer, render-texture canvases and world panels in roots of their own (the texture canvas roots,
// each with a seen flag that keeps it alive only while some component still owns it).
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UISubsystem.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

namespace engine::ui {

namespace {

// The UI's view of a document: its markup, or none when it is empty.
core::StringView MarkupOf(const UIDocument* document) noexcept
{
    // The result is a view into the document's own markup, so it must not outlive the document or
    // a change of its text.
    return document ? document->markup.GetView() : core::StringView();
}

} // namespace

// One pass of the canvases step, made on the stack by SyncCanvases. Scene visits a scene's
// components; Canvas, Billboard and WorldPanel each compare a component with what it was last
// built from, rebuild its views if that differs, and mark what is still in use so that the sweeps
// afterwards keep it.
struct CanvasSync
{
    UISubsystem& ui;

    // Returns null both for empty markup and for markup that fails to load. Canvas and WorldPanel
    // test the markup themselves first, so that they warn only about a real failure.
    core::RefPtr<fui::View> Build(const UIDocument* document)
    {
        const core::StringView markup = MarkupOf(document);
        if (markup.IsEmpty())
            return core::RefPtr<fui::View>();
        return fui::MarkupLoader::LoadFromString(ui.m_context.Allocator(), markup, &ui.m_context, nullptr,
                                                    u8"canvas document");
    }

    // A root of its own for the view, registered with the context and listed unseen.
    core::RefPtr<fui::RootView> AddTextureRoot(fui::View* view)
    {
        // The new root is held by the list entry and by the returned reference, which the
        // component stores. The caller must mark it seen in the same pass, or the sweep in
        // SyncCanvases removes it again.
        core::RefPtr<fui::RootView> root = core::MakeRef<fui::RootView>(ui.m_allocator);
        root->AddView(view);
        ui.m_context.AddRootView(root.Get());
        TextureCanvasRoot entry;
        entry.root = root;
        ui.m_textureCanvasRoots.PushBack(std::move(entry));
        return root;
    }

    void DropTextureRoot(core::RefPtr<fui::RootView>& root)
    {
        if (!root)
            return;
        // Only the context registration and the component's reference go here. The list entry
        // remains, but nobody marks it seen any more, so the sweep at the end of the same
        // SyncCanvases drops it.
        ui.m_context.RemoveRootView(root.Get());
        root = nullptr;
    }

    // A canvas's or panel's off-screen root goes, and with it the target it was drawn into.
    template <typename C>
    void DropTextureTarget(C& component)
    {
        if (!component.textureRoot)
            return;
        DropTextureRoot(component.textureRoot);
        component.targetTexture = nullptr;
        component.targetView = nullptr;
    }

    // Finds the entry by root pointer; a root that is not listed changes nothing.
    void MarkSeen(const fui::RootView* root)
    {
        for (TextureCanvasRoot& entry : ui.m_textureCanvasRoots)
            if (entry.root.Get() == root)
                entry.seen = true;
    }

    // Whether the document (or its text) is no longer what the views were built from.
    static bool DocumentChanged(const UIDocument* document, const UIDocument* built, uint64_t builtRevision) noexcept
    {
        // The revision catches text edited in place: the same document built at revision 3 and now
        // at 4 counts as changed. Null against null does not, so a component without a document is
        // not rebuilt every frame.
        return document != built || (document && document->Revision() != builtRevision);
    }

    // What the component's views were built from; also after a build that made nothing.
    template <typename Component>
    static void Built(Component& component, const UIDocument* document) noexcept
    {
        component.builtDocument = document;
        component.builtRevision = document ? document->Revision() : 0;
    }

    // The theme step of canvases and world panels.
    template <typename Component>
    void ApplyTheme(Component& component)
    {
        const UITheme* theme = component.theme.Get();
        // Only the pointer is compared, so a sheet is parsed once per theme assignment and not
        // every frame. It also means a view rebuilt under the same theme gets no sheet here; the
        // rebuild code sets it itself.
        if (theme == component.sheetTheme)
            return;
        // Cleared first so that a missing theme or an empty stylesheet does not leave the previous
        // theme's sheet in place.
        component.themeSheet = nullptr;
        if (theme && !theme->stylesheet.IsEmpty())
            component.themeSheet = ui.ParseTheme(*theme);
        if (component.rootView)
            component.rootView->SetLocalStyleSheet(component.themeSheet);
        component.sheetTheme = theme;
    }

    // Brings one canvas up to date: rebuild if needed, then place the view under a host or a
    // texture root, then theme, then visibility. The host view outlives rebuilds; only the
    // document's view is replaced.
    void Canvas(fs::Scene& scene, SceneUI& record, UICanvasComponent& canvas, fs::EntityHandle entity)
    {
        const UIDocument* document = canvas.document.Get();
        const bool texture = canvas.renderMode == CanvasRenderMode::RenderTexture;
        bool rebuild = DocumentChanged(document, canvas.builtDocument, canvas.builtRevision);
        // A change of render mode also forces a rebuild, since the view hangs under the wrong kind
        // of parent: a canvas switched from RenderTexture to a screen mode still has a
        // textureRoot, so this yields true. It is tested only with a root view, so a document that
        // failed to build is not retried every frame.
        if (!rebuild && canvas.rootView)
            rebuild = texture ? !canvas.textureRoot : bool(canvas.textureRoot);
        if (rebuild)
        {
            if (canvas.rootView)
            {
                // The parent is the host view or the texture root, depending on the mode the view
                // was built for.
                if (fui::ViewGroup* parent = canvas.rootView->Parent())
                    parent->RemoveView(canvas.rootView.Get(), false);
                canvas.rootView = nullptr;
            }
            DropTextureTarget(canvas);
            if (!MarkupOf(document).IsEmpty())
            {
                canvas.rootView = Build(document);
                // Logged once per change rather than once per frame, because Built records the
                // failed document as well.
                if (!canvas.rootView)
                    core::Logf(core::LogLevel::Warning, u8"UI", u8"canvas document failed to instantiate");
                else if (texture)
                    canvas.textureRoot = AddTextureRoot(canvas.rootView.Get());
            }
            Built(canvas, document);
            // ApplyTheme below returns early when the theme is unchanged, so the fresh view must
            // be given the existing sheet here.
            if (canvas.rootView && canvas.themeSheet)
                canvas.rootView->SetLocalStyleSheet(canvas.themeSheet);
        }
        // Needed every frame, not just after a build, because SyncCanvases clears all seen flags
        // at its start.
        if (canvas.textureRoot)
            MarkSeen(canvas.textureRoot.Get());

        // Only the canvas's reference is dropped. The host is still a child of the scene root, but
        // its used flag stays false, so Scene removes it.
        if (texture)
            canvas.hostView = nullptr;
        else
        {
            if (!canvas.hostView)
            {
                canvas.hostView = core::MakeRef<CanvasHostView>(ui.m_allocator);
                canvas.hostView->SetHitTestSelf(false);
                record.root->AddView(canvas.hostView.Get());
            }
            CanvasHostView& host = *canvas.hostView;
            host.used = true;
            host.order = canvas.order;
            // The host is invalidated only when its scaling settings differ, not on every pass.
            if (host.scalerMode != canvas.scalerMode || !(host.referenceSize == canvas.referenceResolution))
            {
                host.scalerMode = canvas.scalerMode;
                host.referenceSize = canvas.referenceResolution;
                host.Invalidate();
            }
            // A root view without a parent has just been built; on later frames it already hangs
            // in the host.
            if (canvas.rootView && !canvas.rootView->Parent())
                host.AddView(canvas.rootView.Get());
        }

        ApplyTheme(canvas);

        if (fui::View* view = canvas.rootView.Get())
        {
            // A hidden canvas or one on an inactive entity keeps its views and is only set to
            // Gone, so showing it again needs no rebuild.
            const fui::Visibility visibility = canvas.visible && scene.IsEffectivelyActive(entity)
                                                   ? fui::Visibility::Visible
                                                   : fui::Visibility::Gone;
            if (view->GetVisibility() != visibility)
                view->SetVisibility(visibility);
            view->SetHitTestVisible(canvas.interactive);
            view->SetHitTestSelf(false);
        }
    }

    // Needs record.contentLayer, which Scene checks before calling. The view is added to `live`
    // whether or not it was rebuilt, since Scene removes every layer child missing from that list.
    void Billboard(SceneUI& record, UIBillboardComponent& billboard, core::Array<const fui::View*>& live)
    {
        const UIDocument* document = billboard.document.Get();
        if (DocumentChanged(document, billboard.builtDocument, billboard.builtRevision))
        {
            if (billboard.rootView)
            {
                record.contentLayer->RemoveView(billboard.rootView.Get(), false);
                billboard.rootView = nullptr;
            }
            // A billboard that fails to build says nothing: it never takes input or focus.
            billboard.rootView = Build(document);
            if (billboard.rootView)
                record.contentLayer->AddView(billboard.rootView.Get());
            Built(billboard, document);
        }
        if (billboard.rootView)
            live.PushBack(billboard.rootView.Get());
    }

    // Like a canvas in RenderTexture mode, but without the alternative of a host: the panel's view
    // always hangs in a texture root of its own.
    void WorldPanel(UIWorldPanelComponent& panel)
    {
        const UIDocument* document = panel.document.Get();
        if (DocumentChanged(document, panel.builtDocument, panel.builtRevision))
        {
            DropTextureTarget(panel);
            panel.rootView = nullptr;
            if (!MarkupOf(document).IsEmpty())
            {
                panel.rootView = Build(document);
                if (!panel.rootView)
                    core::Logf(core::LogLevel::Warning, u8"UI", u8"world panel document failed to instantiate");
                else
                    panel.textureRoot = AddTextureRoot(panel.rootView.Get());
            }
            Built(panel, document);
            if (panel.rootView && panel.themeSheet)
                panel.rootView->SetLocalStyleSheet(panel.themeSheet);
        }
        if (panel.textureRoot)
            MarkSeen(panel.textureRoot.Get());
        ApplyTheme(panel);
    }

    // Works by mark and sweep: all hosts are set unused, the canvases mark theirs, and hosts left
    // unmarked, such as those of removed components, are taken out. record.scene must not be null.
    void Scene(SceneUI& record)
    {
        fs::Scene& scene = *record.scene;
        auto* canvases = scene.GetSystem<UICanvasComponentManager>();
        if (!canvases || !record.root)
            return;
        fui::RootView& root = *record.root;
        for (uint64_t i = 0; i < root.ChildCount(); ++i)
            if (CanvasHostView* host = core::Cast<CanvasHostView>(root.GetChildAt(i)))
                host->used = false;
        {
            const core::Span<UICanvasComponent> components = canvases->Components();
            const core::Span<const fs::EntityHandle> owners = canvases->OwnerHandles();
            // The two spans run in parallel: owners[i] is the entity that carries components[i].
            for (uint64_t i = 0; i < components.Size(); ++i)
                Canvas(scene, record, components[i], owners[i]);
        }
        // Backwards, since removing child i shifts only the children after it, which have been
        // visited already.
        for (uint64_t i = root.ChildCount(); i-- > 0;)
        {
            const CanvasHostView* host = core::Cast<CanvasHostView>(root.GetChildAt(i));
            if (host && !host->used)
                root.RemoveView(root.GetChildAt(i), false);
        }
        // Sorted after the sweep and after Canvas has copied each component's order into its host,
        // so the sort sees current values and no stale hosts.
        SortCanvasHostsByOrder(root);

        auto* billboards = scene.GetSystem<UIBillboardComponentManager>();
        if (!billboards)
            return;
        if (record.contentLayer)
        {
            core::Array<const fui::View*> live(ui.m_allocator);
            live.Reserve(billboards->ComponentCount());
            for (UIBillboardComponent& billboard : billboards->Components())
                Billboard(record, billboard, live);
            fui::AbsoluteLayout& layer = *record.contentLayer;
            // The content layer is reserved for billboards: any child that no billboard claimed in
            // this pass is removed, including views added by other code.
            for (uint64_t i = layer.ChildCount(); i-- > 0;)
            {
                const fui::View* child = layer.GetChildAt(i);
                bool alive = false;
                for (const fui::View* view : live)
                    alive = alive || view == child;
                if (!alive)
                    layer.RemoveView(layer.GetChildAt(i), false);
            }
        }

        if (auto* panels = scene.GetSystem<UIWorldPanelComponentManager>())
            for (UIWorldPanelComponent& panel : panels->Components())
                WorldPanel(panel);
    }
};

// The texture roots of all scenes share one list, so the flags are cleared before the first scene
// and the sweep waits until the last one is done; sweeping per scene would drop roots of scenes
// not yet visited.
void UISubsystem::SyncCanvases()
{
    Step(FrameStep::SyncCanvases);
    for (TextureCanvasRoot& entry : m_textureCanvasRoots)
        entry.seen = false;
    CanvasSync sync{*this};
    for (SceneUI& record : m_sceneUIs)
        sync.Scene(record);
    // Backwards, so a removal does not disturb the walk.
    for (uint64_t i = m_textureCanvasRoots.Size(); i-- > 0;)
    {
        if (m_textureCanvasRoots[i].seen)
            continue;
        // Unregistered from the context before the entry, and with it the list's reference to the
        // root, goes away.
        if (m_textureCanvasRoots[i].root)
            m_context.RemoveRootView(m_textureCanvasRoots[i].root.Get());
        m_textureCanvasRoots.RemoveAt(i);
    }
}

} // namespace engine::ui
