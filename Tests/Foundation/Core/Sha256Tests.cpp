/*
 * Checks SHA-256 against known digests along two paths: one call over the whole input, and a
 * hasher fed in pieces and then finished. Both results become lowercase hex and are compared with
 * the same literal, so a slip in carrying partial blocks shows as a mismatch. Digest equality is
 * tested separately on two one-byte inputs.
 */
#include "Foundation/Core/Containers/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace foundation;

namespace {

std::string HexOf(const core::Sha256Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest.bytes)
    {
        // High nibble first, zeros included, so 0x0a gives "0a" and the text has two characters
        // per byte.
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace

TEST(Sha256Test, KnownDigestsWholeAndInPieces)
{
    const std::string million(1'000'000, 'a');
    const struct
    {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
        EXPECT_EQ(HexOf(core::Sha256Of(core::Span<const uint8_t>(bytes, c.text.size()))), c.digest) << c.text.size();
        // Pieces of odd sizes straddle the 64-byte blocks.
        core::Sha256 pieces;
        uint64_t at = 0;
        // Steps run 1, 4, 13, 40, 24, 73 and stay within 1 to 97, so the loop always advances. The
        // last piece is clipped: 56 bytes go in as 1, 4, 13 and 38.
        for (uint64_t step = 1; at < c.text.size(); step = step * 3 % 97 + 1)
        {
            const uint64_t take = step < c.text.size() - at ? step : c.text.size() - at;
            pieces.Update(bytes + at, take);
            at += take;
        }
        EXPECT_EQ(HexOf(pieces.Finish()), c.digest) << c.text.size();
    }
    const core::Sha256Digest a = core::Sha256Of(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
    const core::Sha256Digest b = core::Sha256Of(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("b"), 1));
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a != b);
}
