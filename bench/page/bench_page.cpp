// The page text of a 40-node template: parsing it into a document (as the
// print renderer does for every job), copying the document for another
// device (previews, print copies) and writing it back as a job's page text.

#include "page/SfondoTreeNode.h"
#include "page/TemplateXml.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* kPicture =
    R"(<immagine bookmark="%d" pos_x="0.125000" pos_y="-0.250000" scale_x="0.300000" scale_y="0.400000" rotation="0.785398" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0" />)";

// 1 document + 2 pages + 2 backgrounds with their pictures + 33 items and
// photos = 40 nodes.
std::string Template()
{
    std::string t = R"(<matrimonio paginacorrente="0" numMinPage="1" numMaxPage="30" pageWidth="150" pageHeight="100" rifilo="2">)";
    int bookmark = 1;
    auto picture = [&] {
        char buf[512];
        std::snprintf(buf, sizeof buf, kPicture, bookmark++);
        return std::string(buf);
    };
    for (int page = 0; page < 2; ++page) {
        t += R"(<pagina><sfondo red="1.000000" green="1.000000" blue="1.000000">)" + picture() + "</sfondo>";
        for (int i = 0; i < 4; ++i) {
            t += R"(<cornice name="oro.png" pos_x="0.100000" pos_y="0.100000" scale_x="0.500000" scale_y="0.500000" rotation="0.000000" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0" masked="1">)";
            t += picture() + picture() + "</cornice>";
        }
        t += R"(<testo testo="Anna e Marco" pos_x="0.0" pos_y="0.4" scale_x="0.1" scale_y="0.1" scale_z="0.0" lfFaceName="Arial" lfHeight="-40" lfWeight="700" locked="0"/>)";
        t += picture() + picture() + picture() + (page == 0 ? picture() : std::string()) + "</pagina>";
    }
    return t + "</matrimonio>";
}

const std::string& Text()
{
    static const std::string text = Template();
    return text;
}

int CountNodes(const tvx::treeNode::CTreeNode& n)
{
    int count = 1;
    for (std::size_t i = 0; i < n.ChildCount(); ++i)
        count += CountNodes(*n.Child(i));
    if (auto* page = dynamic_cast<const tvx::treeNode::CPaginaTreeNode*>(&n); page && page->Background())
        count += CountNodes(*page->Background());
    return count;
}

void BM_ParsePageText(benchmark::State& state)
{
    for (auto _ : state) {
        std::string why;
        auto doc = tvx::treeNode::ParseTemplateXml(Text(), nullptr, &why);
        if (!doc) {
            state.SkipWithError(("template did not parse: " + why).c_str());
            break;
        }
        benchmark::DoNotOptimize(doc.get());
    }
    auto doc = tvx::treeNode::ParseTemplateXml(Text(), nullptr);
    state.counters["nodes"] = doc ? CountNodes(*doc) : 0;
    state.counters["bytes"] = static_cast<double>(Text().size());
}
BENCHMARK(BM_ParsePageText)->Unit(benchmark::kMicrosecond);

void BM_CloneForDevice(benchmark::State& state)
{
    auto doc = tvx::treeNode::ParseTemplateXml(Text(), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->CloneForDevice(nullptr));
}
BENCHMARK(BM_CloneForDevice)->Unit(benchmark::kMicrosecond);

void BM_WritePageText(benchmark::State& state)
{
    auto doc = tvx::treeNode::ParseTemplateXml(Text(), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::treeNode::WritePageText(*doc));
}
BENCHMARK(BM_WritePageText)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
