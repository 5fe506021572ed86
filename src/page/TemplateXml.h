#pragma once
// Page templates ("mtt" files) and the page text of print jobs: the same XML,
// read into a document and written back.
//
// Every text is checked before TinyXML's recursive parser runs (length,
// element nesting, element count); templates and page texts come from files
// and from the shared "Spooler" table written by other machines. Text that is
// not valid UTF-8 is taken as CP1252 (older Windows stations) and decoded;
// UTF-16 with a byte-order mark is decoded too.

#include "app/XmlGuard.h"
#include "page/MatrimonioTreeNode.h"

#include <memory>
#include <string>
#include <string_view>

class TiXmlDocument;

namespace tvx::treeNode {

// Limits of a template or page text.
inline constexpr std::size_t kMaxTemplateBytes = 16u << 20;
inline constexpr int kMaxTemplateDepth = 32;
inline constexpr std::size_t kMaxTemplateElements = 100000;
app::XmlLimits TemplateLimits();

// Checks, decodes and parses a text into doc. False with a reason when the
// text passes a limit or does not parse.
bool ParseCheckedXml(std::string_view text, TiXmlDocument& doc, std::string* why = nullptr);

// A document from a template file, with the path kept as its template path;
// null when the file cannot be read or parsed or holds no element (*why says
// which). The first element may have any name.
std::unique_ptr<CMatrimonioTreeNode> LoadTemplateFile(const std::string& path, CD3DObj* device,
                                                      std::string* why = nullptr);
// A document from a page text; its template path stays empty.
std::unique_ptr<CMatrimonioTreeNode> ParseTemplateXml(std::string_view text, CD3DObj* device,
                                                      std::string* why = nullptr);

// The page text of a print job: the node's XML printed compactly into a
// string, without an XML declaration.
std::string WritePageText(CTreeNode& root);

// Writes the subtree of a node as an XML file (replacing the file only once
// the new one is complete). False when it cannot be written.
bool SaveTreeFile(CTreeNode& node, const std::string& path);
// The node the factory builds from the first element of a file, without a
// parent; null when there is none.
std::unique_ptr<CTreeNode> LoadNodeFile(const std::string& path, std::string* why = nullptr);

} // namespace tvx::treeNode
