// A hierarchy as deep as it is large, written by the engine, reads back whole in both encodings.
// Linking it is linear in its size (the stream benchmark times it against a flat scene).
#include "SceneStreamFixture.h"
#include "Support/SmallStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using foundation::core::DefaultAllocator;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;

TEST(SceneStream, DeepChainReadsBackWhole)
{
    // Written and read on a 512 KiB stack: a walk that recursed once per level would need more
    // than 5 bytes a level to overflow it in binary and 10 in XML, and every call takes more.
    struct Case
    {
        SceneStreamEncoding encoding;
        uint32_t depth;
    };
    const Case cases[] = {{SceneStreamEncoding::Binary, 100000}, {SceneStreamEncoding::Xml, 50000}};
    for (const Case& c : cases)
        test::RunOnSmallStack(512 * 1024, [&c] {
            SCOPED_TRACE(c.encoding == SceneStreamEncoding::Xml ? "xml" : "binary");
            std::vector<core::Guid> ids;
            std::string saved;
            {
                Scene source(DefaultAllocator(), u8"chain");
                source.ReserveEntities(c.depth);
                std::vector<EntityHandle> chain;
                for (uint32_t i = 0; i < c.depth; ++i)
                {
                    chain.push_back(source.CreateEntity(u8"link"));
                    ids.push_back(source.GetEntityId(chain.back()));
                }
                // From the bottom up, so that each SetParent walks one step.
                for (uint32_t i = c.depth - 1; i > 0; --i)
                    source.SetParent(chain[i], chain[i - 1]);
                core::Transform last;
                last.position = {1.0f, 2.0f, 3.0f};
                source.SetLocalTransform(chain.back(), last);
                saved = scenefixture::WriteStream(source, c.encoding);
                ASSERT_FALSE(saved.empty());
            }
            Scene back(DefaultAllocator(), u8"back");
            ASSERT_TRUE(scenefixture::ReadStream(saved, back));
            ASSERT_EQ(back.EntityCount(), c.depth);
            EntityHandle at = back.GetFirstRoot();
            EXPECT_TRUE(back.GetNextSibling(at).IsNull()) << "a single root";
            uint32_t depth = 0;
            for (; back.IsValid(at); at = back.GetFirstChild(at), ++depth)
            {
                ASSERT_LT(depth, c.depth);
                ASSERT_EQ(back.GetEntityId(at), ids[depth]);
                ASSERT_TRUE(back.GetNextSibling(at).IsNull());
            }
            EXPECT_EQ(depth, c.depth);
            EXPECT_EQ(back.GetLocalTransform(back.FindEntity(ids.back())).position.y, 2.0f);
        });
}
