// XML parse and write throughput (bytes per second) of one generated document of about 10 MB,
// for the engine's parser and writer and for two widely used libraries doing the same work.
// Each Parse builds a full tree from the text; each Write prints a tree parsed once beforehand.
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

XmlStringView View(const std::string& s) { return XmlStringView(reinterpret_cast<const char8_t*>(s.data()), s.size()); }

void XmlParse(benchmark::State& state)
{
    const std::string& text = Document();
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

void XmlWrite(benchmark::State& state)
{
    XmlDocument document;
    document.Parse(View(Document()));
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

void PugixmlParse(benchmark::State& state)
{
    const std::string& text = Document();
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

void PugixmlWrite(benchmark::State& state)
{
    pugi::xml_document document;
    document.load_buffer(Document().data(), Document().size());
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

void Tinyxml2Parse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        tinyxml2::XMLDocument document;
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Tinyxml2Write(benchmark::State& state)
{
    tinyxml2::XMLDocument document;
    document.Parse(Document().data(), Document().size());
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

} // namespace

BENCHMARK(XmlParse)->Name("Xml/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlParse)->Name("Pugixml/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(Tinyxml2Parse)->Name("Tinyxml2/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(XmlWrite)->Name("Xml/Write")->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlWrite)->Name("Pugixml/Write")->Unit(benchmark::kMillisecond);
BENCHMARK(Tinyxml2Write)->Name("Tinyxml2/Write")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
