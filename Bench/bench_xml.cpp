// XML parse and write throughput (bytes per second) of two generated documents of about 10 MB,
// for the engine's parser and writer and for two widely used libraries doing the same work: a
// markup-rich one (attributes, entities, comments, CDATA) and a scene laid out as the XML
// serializer writes it (typed elements named by a "name" attribute, tab indentation).
// Each Parse builds a full tree from the text; each Write prints a tree parsed once beforehand.
// The EscapeHeavy cases write text and long attribute values where every eighth character is escaped.
// The Memory cases report the heap a parsed tree holds per byte of its text (bytes_per_input_byte).
#include "Foundation/Xml/Writer.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

using namespace foundation::xml;

// Elements with attributes, text with entities and character references, comments, CDATA.
const std::string& Document()
{
    static const std::string text = [] {
        // Keep freed memory in the process for every library alike: page faults on fresh memory
        // are slow on virtual machines and would otherwise dominate every case that allocates.
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene name=\"bench\" version=\"3\">\n";
        char line[512];
        for (int i = 0; s.size() < 10u * 1024 * 1024; ++i)
        {
            std::snprintf(line, sizeof line,
                          "\t<entity id=\"%d\" name=\"node_%d\" flags=\"a &amp; b\" visible=\"true\">\n"
                          "\t\t<transform x=\"%d.25\" y=\"-%d.5\" z=\"0.125\" scale=\"1\"/>\n"
                          "\t\t<label>Entity &lt;%d&gt; &amp; friends &#x263A; caf&#233;</label>\n"
                          "\t\t<!-- generated %d -->\n"
                          "\t\t<script><![CDATA[if (a < b) run();]]></script>\n"
                          "\t\t<tags><tag>alpha</tag><tag>beta</tag><tag>gamma %d</tag></tags>\n"
                          "\t</entity>\n",
                          i, i, i % 1000, i % 777, i, i, i);
            s += line;
        }
        s += "</scene>\n";
        return s;
    }();
    return text;
}

// A scene as the XML serializer writes it: entities with names, transforms, components and tags.
const std::string& SceneDocument()
{
    static const std::string text = [] {
        std::string s = "<root>\n\t<string name=\"guid\">4f1c2a9e-0b7d-4c55-9a3e-2d8f6b1e7c40</string>\n"
                        "\t<array name=\"entities\" count=\"0\">\n";
        char block[1024];
        for (int i = 0; s.size() < 10u * 1024 * 1024; ++i)
        {
            std::snprintf(block, sizeof block,
                          "\t\t<object>\n"
                          "\t\t\t<string name=\"name\">Entity %d</string>\n"
                          "\t\t\t<u64 name=\"id\">%d</u64>\n"
                          "\t\t\t<bool name=\"active\">true</bool>\n"
                          "\t\t\t<object name=\"transform\">\n"
                          "\t\t\t\t<f32 name=\"x\">%d.25</f32>\n"
                          "\t\t\t\t<f32 name=\"y\">-%d.5</f32>\n"
                          "\t\t\t\t<f32 name=\"z\">0.125</f32>\n"
                          "\t\t\t\t<f32 name=\"scale\">1</f32>\n"
                          "\t\t\t</object>\n"
                          "\t\t\t<array name=\"components\" count=\"2\">\n"
                          "\t\t\t\t<object>\n"
                          "\t\t\t\t\t<string name=\"type\">MeshRenderer</string>\n"
                          "\t\t\t\t\t<string name=\"mesh\">Meshes/crate_%d.mesh</string>\n"
                          "\t\t\t\t</object>\n"
                          "\t\t\t\t<object>\n"
                          "\t\t\t\t\t<string name=\"type\">RigidBody</string>\n"
                          "\t\t\t\t\t<f32 name=\"mass\">12.5</f32>\n"
                          "\t\t\t\t</object>\n"
                          "\t\t\t</array>\n"
                          "\t\t\t<blob name=\"hash\">0aff%04x</blob>\n"
                          "\t\t</object>\n",
                          i, i, i % 1000, i % 777, i % 50, i & 0xffff);
            s += block;
        }
        s += "\t</array>\n</root>";
        return s;
    }();
    return text;
}

// Text and long attribute values where one character in eight needs escaping (in the source as
// entities, so the parsed tree holds the characters themselves).
const std::string& EscapeHeavyDocument()
{
    static const std::string text = [] {
        static const char* const kText[] = {"&amp;", "&lt;", "&gt;"};
        static const char* const kAttribute[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        const auto run = [](std::string& s, int length, int seed, const char* const* escapes, int escapeCount) {
            for (int i = 0; i < length; ++i)
            {
                if (i % 8 == 7)
                    s += escapes[(seed + i / 8) % escapeCount];
                else
                    s += char('a' + (seed + i) % 26);
            }
        };
        std::string s = "<root>\n";
        for (int i = 0; s.size() < 10u * 1024 * 1024; ++i)
        {
            s += "\t<note id=\"" + std::to_string(i) + "\" title=\"";
            run(s, 120, i, kAttribute, 5);
            s += "\" path=\"";
            run(s, 200, i * 7, kAttribute, 5);
            s += "\">";
            run(s, 480, i * 3, kText, 3);
            s += "</note>\n";
        }
        s += "</root>\n";
        return s;
    }();
    return text;
}

XmlStringView View(const std::string& s) { return XmlStringView(reinterpret_cast<const char8_t*>(s.data()), s.size()); }

using DocumentFn = const std::string& (*)();

void XmlParse(benchmark::State& state, DocumentFn source)
{
    const std::string& text = source();
    XmlDocument document;
    document.Parse(View(text)); // warm the heap, as the other cases' first runs do
    for (auto _ : state)
    {
        if (document.Parse(View(text)) != XmlStatus::Ok)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void XmlWrite(benchmark::State& state, DocumentFn source)
{
    XmlDocument document;
    document.Parse(View(source()));
    int64_t bytes = 0;
    for (auto _ : state)
    {
        XmlString out;
        document.WriteTo(out);
        bytes += int64_t(out.Size());
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(bytes);
}

void PugixmlParse(benchmark::State& state, DocumentFn source)
{
    const std::string& text = source();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    for (auto _ : state)
    {
        if (!document.load_buffer(text.data(), text.size()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

struct StringSink final : pugi::xml_writer
{
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void PugixmlWrite(benchmark::State& state, DocumentFn source)
{
    pugi::xml_document document;
    document.load_buffer(source().data(), source().size());
    int64_t bytes = 0;
    for (auto _ : state)
    {
        StringSink sink;
        document.save(sink, "\t");
        bytes += int64_t(sink.out.size());
        benchmark::DoNotOptimize(sink.out.data());
    }
    state.SetBytesProcessed(bytes);
}

void Tinyxml2Parse(benchmark::State& state, DocumentFn source)
{
    const std::string& text = source();
    for (auto _ : state)
    {
        tinyxml2::XMLDocument document;
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Tinyxml2Write(benchmark::State& state, DocumentFn source)
{
    tinyxml2::XMLDocument document;
    document.Parse(source().data(), source().size());
    int64_t bytes = 0;
    for (auto _ : state)
    {
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        bytes += int64_t(printer.CStrSize());
        benchmark::DoNotOptimize(printer.CStr());
    }
    state.SetBytesProcessed(bytes);
}

// Heap in use (small blocks and mapped ones) as the C library counts it.
int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks + info.hblkhd);
}

// What a parsed tree holds once the text is read, per byte of that text (the text itself is the
// caller's and not counted). Each iteration parses into a fresh tree and measures it while alive.
template <typename Parse>
void ReportMemory(benchmark::State& state, const std::string& text, Parse&& parse)
{
    int64_t held = 0;
    for (auto _ : state)
    {
        const int64_t before = HeapInUse();
        held = parse(before);
    }
    state.counters["bytes_per_input_byte"] = double(held) / double(text.size());
}

void XmlMemory(benchmark::State& state, DocumentFn source)
{
    const std::string& text = source();
    ReportMemory(state, text, [&](int64_t before) {
        XmlDocument document;
        document.Parse(View(text));
        return HeapInUse() - before;
    });
}

void PugixmlMemory(benchmark::State& state, DocumentFn source)
{
    const std::string& text = source();
    ReportMemory(state, text, [&](int64_t before) {
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size());
        return HeapInUse() - before;
    });
}

} // namespace

BENCHMARK_CAPTURE(XmlParse, markup, Document)->Name("Xml/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugixmlParse, markup, Document)->Name("Pugixml/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tinyxml2Parse, markup, Document)->Name("Tinyxml2/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmlWrite, markup, Document)->Name("Xml/Write")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugixmlWrite, markup, Document)->Name("Pugixml/Write")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tinyxml2Write, markup, Document)->Name("Tinyxml2/Write")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmlParse, scene, SceneDocument)->Name("Xml/ParseScene")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugixmlParse, scene, SceneDocument)->Name("Pugixml/ParseScene")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmlWrite, scene, SceneDocument)->Name("Xml/WriteScene")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugixmlWrite, scene, SceneDocument)->Name("Pugixml/WriteScene")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmlWrite, escapes, EscapeHeavyDocument)->Name("Xml/WriteEscapeHeavy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugixmlWrite, escapes, EscapeHeavyDocument)
    ->Name("Pugixml/WriteEscapeHeavy")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmlMemory, markup, Document)->Name("Xml/Memory")->Iterations(3);
BENCHMARK_CAPTURE(PugixmlMemory, markup, Document)->Name("Pugixml/Memory")->Iterations(3);
BENCHMARK_CAPTURE(XmlMemory, scene, SceneDocument)->Name("Xml/MemoryScene")->Iterations(3);
BENCHMARK_CAPTURE(PugixmlMemory, scene, SceneDocument)->Name("Pugixml/MemoryScene")->Iterations(3);

BENCHMARK_MAIN();
