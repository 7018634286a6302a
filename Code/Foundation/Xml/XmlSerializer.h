// XmlSerializer: the keyed, self-describing encoding of the serialization contract. Every value is
// one element under "root" (tag by kind: "object", "array", "i32", "string", "blob", ...) and every
// key is its "name" attribute, so readers may skip values and tolerate added ones. Reading matches
// keys forward from a cursor in document order; a key behind the cursor is not found again.
//
// Not here: framing (framed regions write nothing), bulk arrays, schema checks of tags.
//
// Ownership: a writing serializer owns the document it fills; a reading one reads a caller's
// document that must outlive it and is never changed. Key texts are stored as pointers until the
// next value consumes them. The stream contexts own their document and serializer.
// Threads: a serializer, its document and a context belong to one thread at a time.
#pragma once

#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Xml/Writer.h"

namespace foundation::xml {

class XmlSerializer final : public core::Serializer
{
public:
    using ScalarKind = core::ScalarKind;
    using String = core::String;

    // Reading `document` from its root element's first child.
    explicit XmlSerializer(XmlDocument& document);
    // Writing into an own document on `allocator`, under a fresh "root" element.
    explicit XmlSerializer(core::IAllocator& allocator);
    XmlSerializer(const XmlSerializer&) = delete;
    XmlSerializer& operator=(const XmlSerializer&) = delete;

    void Key(const char* key) override { m_pendingKey = key; }
    bool HasKey(const char* key) const override;
    void BeginObject() override;
    void EndObject() override;
    void BeginArray(uint32_t& count) override;
    void EndArray() override { EndObject(); }
    // Integers are decimal; reading stores a number outside the kind's range truncated to its width
    // and logs a Warning naming the key and the text, so one bad value does not make a whole file
    // unreadable. Floats use the shortest text that reads back to the same value.
    void Scalar(void* value, ScalarKind kind) override;
    void Text(String& text) override;
    void Blob(void* data, uint64_t size) override;
    void GuidValue(core::Guid& guid) override;
    // Reading: the compact markup of every element left in the current scope. Writing: parses
    // `bytes` as a sequence of elements and appends them to the current element.
    bool RawRemainder(core::Array<uint8_t>& bytes) override;
    void DescribeFailure(String& out) const override { out.Append(m_failureMessage.GetView()); }
    bool IsSelfDescribing() const override { return true; }

    // Appends the written document without declaration (default layout, or `settings`); a refused
    // write (see XmlWriter) appends nothing and gives its status.
    XmlWriteStatus GetOutput(XmlString& out) const;
    XmlWriteStatus GetOutput(XmlString& out, const XmlWriteSettings& settings) const;

    // Records `code` with `message` taken verbatim when no failure is recorded yet; for failures
    // of the input as a whole, which have no position in the tree.
    void FailInput(core::ErrorCode code, XmlStringView message);

private:

    struct ReadScope
    {
        XmlElement* element = nullptr;  // may be null (document without a root)
        XmlNode* cursor = nullptr;      // next child still to look at; null at the end
    };

    XmlElement* Locate();
    void FailRead(core::ErrorCode code, const char* message, XmlStringView tag = XmlStringView(),
                  XmlStringView tag2 = XmlStringView());
    XmlElement* MakeElement(const char* tag);
    void PushRead(XmlElement* element);
    static void ResetCursor(ReadScope& scope);
    static const char* ScalarTag(ScalarKind kind) noexcept;
    static void WriteScalar(const void* value, ScalarKind kind, XmlString& out);
    // 0 on success, Internal for no number. OutOfRange for an integer outside the kind's range,
    // which is then stored truncated to the kind's width all the same.
    // `scratch` holds a terminated copy for the C library when the text needs it.
    static core::ErrorCode ReadScalar(void* value, ScalarKind kind, XmlStringView text, XmlString& scratch);
    // The element's text content: a view of its only text or CDATA child when it has one (the
    // layout the writer makes), else gathered into m_scratchContent, valid until the next call.
    XmlStringView ContentOf(const XmlElement* element);
    // Objects and arrays may nest core::kMaxSerializedNesting deep; a deeper begin fails with
    // OutOfRange and opens nothing.
    bool RefuseNesting(uint64_t open);
    static void EncodeHex(const uint8_t* bytes, uint64_t size, XmlString& out);
    static bool DecodeHex(XmlStringView text, uint8_t* bytes, uint64_t size);
    // C-library decimal rules; true when at least one digit was read. ParseU64C wraps a negative
    // value like the C library; ParseU64 and ParseI64 report overflow through `overflow`.
    static bool ParseU64C(XmlStringView text, uint64_t& out);
    static bool ParseU64(const char8_t* text, uint64_t& out, bool& overflow);
    void WarnOutOfRange(const char* tag, XmlStringView text, const void* value, ScalarKind kind) const;
    static bool ParseI64(const char8_t* text, int64_t& out, bool& overflow);

    // Writing: the document's nodes, many, small and dying together, come from an arena on the
    // caller's allocator (when one could be made). Declared before the document, so that it is
    // let go only after the document has returned every node.
    struct ArenaHold
    {
        core::ArenaAllocator* arena = nullptr;
        ArenaHold() = default;
        ArenaHold(const ArenaHold&) = delete;
        ArenaHold& operator=(const ArenaHold&) = delete;
        ~ArenaHold()
        {
            if (arena)
                arena->Release();
        }
    };
    ArenaHold m_arena;
    static core::IAllocator& WriterAllocator(ArenaHold& hold, core::IAllocator& allocator);
    // The caller's allocator, for everything that is not a node of the own document.
    core::IAllocator& m_allocator;
    XmlDocument m_document;
    XmlElement* m_current = nullptr;
    core::Array<XmlElement*> m_elementStack;
    core::Array<ReadScope> m_readStack;
    // Writing: begins refused for depth whose ends are still to come.
    uint32_t m_refusedLevels = 0;
    const char* m_pendingKey = nullptr;
    const char* m_lastKey = nullptr;
    String m_failureMessage;
    XmlString m_scratchContent;
    XmlString m_scratchNumber;
};

namespace detail {

// Reads the whole stream and parses it; input that is not XML fails the serializer with a
// message naming the parse status, line and column instead of reading a partial tree.
class XmlReadSerializerContext final : public core::SerializerContext
{
public:
    explicit XmlReadSerializerContext(core::IStream& stream);
    ~XmlReadSerializerContext() override;

private:
    XmlDocument m_document;
};

class XmlWriteSerializerContext final : public core::SerializerContext
{
public:
    XmlWriteSerializerContext();
    ~XmlWriteSerializerContext() override;
    // Writes the document in one Write; a short write is Internal.
    core::Status Flush(core::IStream& stream) override;
};

} // namespace detail

// Makes the contexts above on the default allocator; empty when allocation fails.
core::SerializerContextFactory XmlSerializerFactory();

} // namespace foundation::xml
