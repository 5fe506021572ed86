// The node factory: element name to node kind, compared exactly, in a fixed
// order.
#include "page/CorniceTreeNode.h"
#include "page/EffectTreeNode.h"
#include "page/GruppoTreeNode.h"
#include "page/ImageTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/PlaceholderTreeNode.h"
#include "page/SfondoTreeNode.h"
#include "page/TestoTreeNode.h"
#include "page/TreeNode.h"

#include <tinyxml.h>

namespace tvx::treeNode {
namespace {

using Maker = std::unique_ptr<CTreeNode> (*)(const TiXmlElement&, CTreeNode*);

template <typename Node>
std::unique_ptr<CTreeNode> Make(const TiXmlElement& e, CTreeNode* parent)
{
    return std::make_unique<Node>(e, parent);
}

std::unique_ptr<CTreeNode> MakeText(const TiXmlElement& e, CTreeNode* parent)
{
    return std::make_unique<CTestoTreeNode>(e, parent);
}

std::unique_ptr<CTreeNode> MakePage(const TiXmlElement& e, CTreeNode* parent)
{
    return std::make_unique<CPaginaTreeNode>(e, parent);
}

std::unique_ptr<CTreeNode> MakeDocument(const TiXmlElement& e, CTreeNode* parent)
{
    return std::make_unique<CMatrimonioTreeNode>(e, nullptr, parent);
}

struct Kind {
    const std::string* tag;
    Maker make;
};

const Kind kKinds[] = {
    {&kTagImmagine, Make<CImgTreeNode>},      {&kTagGruppo, Make<CGruppoTreeNode>},
    {&kTagTesto, MakeText},                   {&kTagEffetto, Make<CEffectTreeNode>},
    {&kTagSfondo, Make<CSfondoTreeNode>},     {&kTagPagina, MakePage},
    {&kTagMatrimonio, MakeDocument},          {&kTagCornice, Make<CCorniceTreeNode>},
    {&kTagImage, Make<CImageTreeNode>},
};

} // namespace

std::unique_ptr<CTreeNode> CreateTreeNodeFromXml(const TiXmlElement& element, CTreeNode* parent)
{
    const std::string& name = element.ValueStr();
    for (const Kind& kind : kKinds) {
        if (name == *kind.tag) {
            std::unique_ptr<CTreeNode> node = kind.make(element, parent);
            node->ReadChildElements(element);
            return node;
        }
    }
    return nullptr;
}

} // namespace tvx::treeNode
