/*
 * Produces the Markdown reference for the particle modules by asking the engine's registries
 * rather than keeping a list. The one public function registers the modules and then walks the
 * global type registry twice, first for initializers and then for behaviours. Each matching type
 * is instantiated by its id, and the new object, still holding its defaults, is serialized to XML
 * inside its entry. The text therefore follows the registry's order and changes when a module or a
 * default does.
 */
#include "SampleToolReference.h"

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Particles/Registry.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstring>
#include <sstream>

namespace sample_reference {

namespace core = foundation::core;
namespace particles = foundation::particles;

namespace {

// An attribute with the right name but a value that is not a string is passed over, and the type's
// own name is the fallback.
std::string AttributeText(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        const core::Attribute& attribute = type.attributes[i];
        if (std::strcmp(attribute.name, name) == 0 && attribute.value.Is<core::String>())
        {
            const auto* text = static_cast<const core::String*>(attribute.value.Data());
            return std::string(reinterpret_cast<const char*>(text->Data()), text->Size());
        }
    }
    return type.name;
}

// The module's element of an effect's "initializers" or "behaviors" array as the XML writer makes
// it, one tab of indentation per level from the block's left edge.
std::string ModuleXml(core::ISerializable& module)
{
    foundation::xml::XmlSerializer writer(core::DefaultAllocator());
    writer.BeginObject();
    uint64_t type = module.GetType()->id;
    writer.Key("type");
    writer.Scalar(&type, core::ScalarKind::U64);
    module.Serialize(writer);
    writer.EndObject();
    foundation::xml::XmlString out;
    writer.GetOutput(out);
    // The writer's own "root" element and its first level of indentation are not the file's.
    std::istringstream lines(std::string(reinterpret_cast<const char*>(out.GetView().Data()), out.GetView().Size()));
    std::string line, text;
    while (std::getline(lines, line))
    {
        if (line == "<root>" || line == "</root>" || line.empty())
            continue;
        // One leading tab goes, so a line two levels deep under the root ends up one level deep.
        text += (line.rfind('\t', 0) == 0 ? line.substr(1) : line) + "\n";
    }
    return text;
}

void AppendModules(const core::TypeInfo& base, const char* kind, std::string& out)
{
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
    {
        bool derived = false;
        // The walk starts at the parent, so the base itself is not listed, while indirect
        // descendants are.
        for (const core::TypeInfo* at = type->base; at && !derived; at = at->base)
            derived = at == &base;
        if (!derived)
            continue;
        core::RefPtr<core::ISerializable> module = core::GlobalSerializableRegistry().Create(type->id);
        // A type the registry cannot create has no defaults to show and gets no entry.
        if (!module)
            continue;
        std::ostringstream entry;
        entry << "#### " << AttributeText(*type, "displayName") << "\n\n`" << type->name << "`, " << kind
              << ", type id " << type->id << ":\n\n```xml\n"
              << ModuleXml(*module) << "```\n\n";
        out += entry.str();
    }
}

} // namespace

std::string ParticleModuleReference()
{
    // Must come before the walks, which find only what the type registry already holds.
    particles::RegisterParticleModules();
    std::string out;
    AppendModules(particles::ParticleInitializer::StaticType(), "an initializer", out);
    AppendModules(particles::ParticleBehavior::StaticType(), "a behaviour", out);
    return out;
}

} // namespace sample_reference
