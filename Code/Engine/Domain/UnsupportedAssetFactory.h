// A resource factory for a product type whose run-time form this build cannot make yet.
//
// A domain registers its product and record types and lists one such factory per product, so an
// asset of that type reaches a factory that names the asset and its type in one Warning and
// answers null (the bind ends Failed), instead of a silent skip or a report that the host forgot
// to register a factory. Made with resource::FactoryWithAllocator like any other factory.
//
// Threads: main thread, like every factory's Create.
#pragma once

#include "Foundation/Resource/ResourceFactory.h"

namespace engine::domain {

namespace detail {

// Logs, in category "Resource": "build failed: '<asset>' ('<ns>'::'<type>'): <product> assets are
// not supported yet"; the asset's name and type are escaped.
void ReportUnsupportedAsset(const foundation::core::TypeInfo& product, foundation::content::Instance& instance);

} // namespace detail

template <typename Product, typename Source>
class UnsupportedAssetFactory final : public foundation::resource::IResourceFactory
{
public:
    explicit UnsupportedAssetFactory(foundation::core::IAllocator& allocator) noexcept { (void)allocator; }

    foundation::core::TypeInfo const* ProductType() const override { return &Product::StaticType(); }
    foundation::core::TypeInfo const* CookedType() const override { return &Source::StaticType(); }
    foundation::core::RefPtr<foundation::core::Object> Create(foundation::resource::ResourceManager& manager,
                                                              foundation::content::Instance& instance) override
    {
        (void)manager;
        detail::ReportUnsupportedAsset(Product::StaticType(), instance);
        return foundation::core::RefPtr<foundation::core::Object>();
    }
};

// The description of an UnsupportedAssetFactory for Product read from Source.
template <typename Product, typename Source>
constexpr foundation::resource::ResourceFactoryDesc UnsupportedFactory() noexcept
{
    return foundation::resource::FactoryWithAllocator<Product, Source, UnsupportedAssetFactory<Product, Source>>();
}

} // namespace engine::domain
